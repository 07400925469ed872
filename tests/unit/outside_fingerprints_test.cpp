// The fingerprints that reach outside zelk (files, directories, the environment, perl) load only
// where the run's platform lets them: a harness that refuses files and commands refuses them too,
// as -S does, and the fingerprints that stay inside load all the same.
#include <gtest/gtest.h>

#include "bf98spc.h"
#include "f98fp.h"
#include "f98ip.h"
#include "flags.h"
#include "run_record.h"

namespace {

constexpr cell FILE_id = 0x46494C45, DIRF_id = 0x44495246, EVAR_id = 0x45564152,
               PERL_id = 0x5045524C, ROMA_id = 0x524F4D41, TOYS_id = 0x544F5953;

TEST(OutsideFingerprintsTest, APlatformThatRefusesThemRefusesTheirLoad) {
    const int was_extended = extended;
    extended = 1;
    run_record run;
    bfspace* space = bfspace_alloc(&run.memory);
    ASSERT_NE(space, nullptr);
    ip* p = ip_alloc(&run, space, 16, 4);
    ASSERT_NE(p, nullptr);
    for (const bool allowed : {false, true}) {
        run.platform.outside_fingerprints = allowed;
        for (const cell id : {FILE_id, DIRF_id, EVAR_id, PERL_id})
            EXPECT_EQ(fingerprint_refused(p, id), allowed ? 0 : 1) << id;
        EXPECT_EQ(fingerprint_refused(p, ROMA_id), 0);
        EXPECT_EQ(fingerprint_refused(p, TOYS_id), 0);
    }
    ip_free(p);
    bfspace_free(space);
    extended = was_extended;
}

}  // namespace

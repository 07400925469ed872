// The fingerprints that reach outside zelk (files, directories, the environment, perl) load only
// where the run's platform lets them: a harness that refuses files and commands refuses them too,
// as -S does, and the fingerprints that stay inside load all the same.
#include <gtest/gtest.h>

#include "f98fp.h"
#include "fingerprint_ip.h"

namespace {

constexpr cell FILE_id = 0x46494C45, DIRF_id = 0x44495246, EVAR_id = 0x45564152,
               PERL_id = 0x5045524C, ROMA_id = 0x524F4D41, TOYS_id = 0x544F5953;

TEST(OutsideFingerprintsTest, APlatformThatRefusesThemRefusesTheirLoad) {
    fingerprint_ip fixture;
    ip* p = fixture.p;
    ASSERT_NE(p, nullptr);
    for (const bool allowed : {false, true}) {
        fixture.run.platform.outside_fingerprints = allowed;
        for (const cell id : {FILE_id, DIRF_id, EVAR_id, PERL_id})
            EXPECT_EQ(fingerprint_refused(p, id), allowed ? 0 : 1) << id;
        EXPECT_EQ(fingerprint_refused(p, ROMA_id), 0);
        EXPECT_EQ(fingerprint_refused(p, TOYS_id), 0);
    }
}

}  // namespace

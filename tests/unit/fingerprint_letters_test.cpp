// Each library row names the letters its fingerprint binds, and the module binds them from a table
// of its own: loading every row must bind exactly the row's letters, each once and to the
// fingerprint loaded, and unloading must give every letter its earlier meaning back.
#include <gtest/gtest.h>

#include <cstring>

#include "f98fp.h"
#include "fingerprint_ip.h"

namespace {

TEST(FingerprintLettersTest, LoadingARowBindsExactlyItsLetters) {
    fingerprint_ip fixture;
    ip* p = fixture.p;
    ASSERT_NE(p, nullptr);
    for (const library_entry* row = library; row->id != 0; ++row) {
        // A row that this IP's run cannot have (TRDS needs the kept start of a run that start-up
        // made) is left to its program cases.
        if (row->available && !row->available(p)) continue;
        char name[5];
        fingerprint_name(row->id, name);
        ASSERT_EQ(fingerprint_semantics(p, row->id, 1), 1) << name;
        for (int letter = 'A'; letter <= 'Z'; ++letter) {
            const bool named = std::strchr(row->letters, letter) != nullptr;
            EXPECT_EQ(p->sem_counts[letter - 'A'], named ? 1 : 0) << name << ' ' << char(letter);
            EXPECT_EQ(fingerprint_of_letter(p, letter), named ? row->id : 0)
                << name << ' ' << char(letter);
        }
        fingerprint_semantics(p, row->id, 0);
        for (int letter = 'A'; letter <= 'Z'; ++letter) {
            EXPECT_EQ(p->sem_counts[letter - 'A'], 0) << name << ' ' << char(letter);
            EXPECT_EQ(fingerprint_of_letter(p, letter), 0) << name << ' ' << char(letter);
        }
    }
}

}  // namespace

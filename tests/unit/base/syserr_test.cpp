#include "base/syserr_windows.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace vt {
namespace {

TEST(systemErrorTexts, everyCodeHasItsOwnText) {
    // Codes that are true synonyms may share a text; any other shared text means one
    // code reads another's description (as 740 once read 1060's).
    const std::set<std::set<unsigned long>> synonyms = {
        {8, 14},      // ERROR_NOT_ENOUGH_MEMORY, ERROR_OUTOFMEMORY
        {39, 112},    // ERROR_HANDLE_DISK_FULL, ERROR_DISK_FULL
        {258, 1460},  // WAIT_TIMEOUT, ERROR_TIMEOUT
    };
    std::map<std::string, std::set<unsigned long>> byText;
    std::set<unsigned long> codes;
    for (const auto& e : systemErrorTexts()) {
        EXPECT_TRUE(codes.insert(e.code).second) << "código repetido " << e.code;
        ASSERT_NE(e.text, nullptr);
        const std::string want = std::string(e.text) + (e.code > 0xFFFFu ? " (error 0x" : " (error ");
        EXPECT_EQ(systemErrorText(e.code).rfind(want, 0), 0u) << e.code;
        byText[e.text].insert(e.code);
    }
    for (const auto& [text, c] : byText) {
        if (c.size() > 1) {
            EXPECT_TRUE(synonyms.contains(c)) << text;
        }
    }
    EXPECT_GE(codes.size(), 60u);
}

}  // namespace
}  // namespace vt

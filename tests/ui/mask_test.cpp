#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include <QString>

#include "korvane/ui/mask.h"
#include "korvane/ui/message_boxes.h"

namespace korvane::ui {
namespace {

struct MaskCase {
  const char* name;
  QString value;
  QString shown;
};

void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

class MaskValue : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskValue, ShowsEdgesOrAShortWord) {
  EXPECT_EQ(mask_value(GetParam().value, QStringLiteral("EMPTY"), QStringLiteral("SHORT")),
            GetParam().shown);
}

// Counted in code points: the astral characters are two UTF-16 units each.
INSTANTIATE_TEST_SUITE_P(
    Keys, MaskValue,
    ::testing::Values(
        MaskCase{"empty", QString(), QStringLiteral("EMPTY")},
        MaskCase{"seven", QStringLiteral("abcdefg"), QStringLiteral("SHORT")},
        MaskCase{"eight", QStringLiteral("abcdefgh"), QStringLiteral("abcd****efgh")},
        MaskCase{"long", QStringLiteral("0123456789abcdef"), QStringLiteral("0123****cdef")},
        MaskCase{"astral_seven", QString::fromUtf8("\xF0\x9F\x98\x80" "bcdef\xF0\x9F\x98\x80"),
                 QStringLiteral("SHORT")},
        MaskCase{"astral_eight", QString::fromUtf8("\xF0\x9F\x98\x80" "bcdefg\xF0\x9F\x98\x80"),
                 QString::fromUtf8("\xF0\x9F\x98\x80" "bcd****efg\xF0\x9F\x98\x80")},
        MaskCase{"bom_kept", QChar(0xFEFF) + QStringLiteral("abcdefg"),
                 QChar(0xFEFF) + QStringLiteral("abc****defg")}),
    [](const ::testing::TestParamInfo<MaskCase>& c) { return std::string(c.param.name); });

TEST(FailureText, PutsTheDetailOnItsOwnLine) {
  EXPECT_EQ(failure_text(QStringLiteral("无法保存 config.json"), QStringLiteral("Permission denied")),
            QStringLiteral("无法保存 config.json\nPermission denied"));
  EXPECT_EQ(failure_text(QStringLiteral("无法保存 config.json"), QString()),
            QStringLiteral("无法保存 config.json"));
}

}  // namespace
}  // namespace korvane::ui

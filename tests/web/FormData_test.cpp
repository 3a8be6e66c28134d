// The pages' form bodies: percent-decoding, plus as space, and bad escapes kept as typed.
#include "web/FormData.h"

#include <gtest/gtest.h>

namespace kovan::web {
namespace {

TEST(FormData, DecodesFieldsAsBrowsersSendThem) {
    const FormData f("user=ay%C5%9Fe&password=a%26b%3Dc+d&note=%3Cb%3E&empty=&bare&user=second&bad=%zz%4");
    EXPECT_EQ(f.get("user"), "ayşe") << "UTF-8 bytes, first value kept";
    EXPECT_EQ(f.get("password"), "a&b=c d");
    EXPECT_EQ(f.get("note"), "<b>");
    EXPECT_EQ(f.get("empty", "x"), "");
    EXPECT_TRUE(f.has("bare"));
    EXPECT_EQ(f.get("bad"), "%zz%4");
    EXPECT_EQ(f.get("missing", "def"), "def");
}

}  // namespace
}  // namespace kovan::web

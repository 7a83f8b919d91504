#include <gtest/gtest.h>

#include <optional>

#include "compose/xml_root.h"

namespace zdv {
namespace {

class LoadXmlRootTest : public testing::Test {
  protected:
    const Text8Codec codec{"UTF-8"};
};

TEST_F(LoadXmlRootTest, MalformedTextGivesNothing) {
    const std::string cases[] = {
        "",
        "   ",
        "plain text",
        "<a>",
        "<a></b>",
        "<a><b></a></b>",
        "<a/><b/>",      // two roots
        "<a/>trailing",  // text beside the root
        "<a x='1' x='2'/>x",
        "<?xml version='1.0'?>",
        "<!-- only a comment -->",
        std::string("\0<a/>", 5),
        "<a>&undefined;</a><",
        std::string(512, '<'),
    };
    for (const std::string& text : cases) {
        EXPECT_FALSE(LoadXmlRoot(text, codec).has_value()) << text;
    }
}

TEST_F(LoadXmlRootTest, WellFormedTextGivesItsRoot) {
    const auto root = LoadXmlRoot("<?xml version='1.0'?><!-- c --><r><a>1</a></r>", codec);
    ASSERT_TRUE(root.has_value());
    EXPECT_STREQ(root->Element().name(), "r");
}

TEST_F(LoadXmlRootTest, TextEndsAtItsFirstZeroByte) {
    const auto root = LoadXmlRoot(std::string("<r/>\0garbage", 12), codec);
    ASSERT_TRUE(root.has_value());
    EXPECT_STREQ(root->Element().name(), "r");
}

TEST_F(LoadXmlRootTest, TheRootKeepsItsDocumentAlive) {
    std::optional<XmlRoot> kept;
    {
        const auto root = LoadXmlRoot("<r><a>kept</a></r>", codec);
        ASSERT_TRUE(root.has_value());
        kept = *root;
    }
    EXPECT_EQ(NodeText(SelectSingleNode(kept->Element(), "a")), "kept");
}

TEST_F(LoadXmlRootTest, NodeTextConcatenatesAllDescendants) {
    const auto root = LoadXmlRoot("<r>a<x>b<y>c</y></x><![CDATA[<d>]]>&amp;</r>", codec);
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(NodeText(root->Element()), "abc<d>&");
}

TEST_F(LoadXmlRootTest, SelectSingleNodeFindsOnlyDirectChildren) {
    const auto root = LoadXmlRoot("<r><x><b>deep</b></x><b>first</b><b>second</b></r>", codec);
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(NodeText(SelectSingleNode(root->Element(), "b")), "first");
    EXPECT_FALSE(SelectSingleNode(root->Element(), "missing"));
}

TEST(LoadXmlRootEncoding, Latin1TextIsReadAsLatin1) {
    const Text8Codec latin1("ISO-8859-1");
    const auto root = LoadXmlRoot("<r>caf\xe9</r>", latin1);
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(latin1.FromDom(NodeText(root->Element())), "caf\xe9");
}

}  // namespace
}  // namespace zdv

/*
 * Feeds small XML texts to LoadXml and LoadXmlRoot and checks which of them load and what the
 * loaded tree then yields. A text goes in through a codec and comes back as a root or an error;
 * NodeText and SelectSingleNode then read the root's element. The table of refused texts and the
 * table of accepted ones complement each other, so a parser grown too lax or too strict shows up
 * in one of them. The other tests cover error positions, text order, the lifetime of the tree and
 * a codec other than UTF-8.
 */
#include <gtest/gtest.h>

#include <optional>

#include "compose/xml_root.h"

namespace zdv {
namespace {

class LoadXmlRootTest : public testing::Test {
  protected:
    const Text8Codec codec{"UTF-8"};
};

// Each well-formedness constraint at least once; pugixml alone accepts most of these.
TEST_F(LoadXmlRootTest, TextThatIsNotWellFormedGivesNothing) {
    struct Case {
        const char* what;
        // A std::string and not a char pointer, because one case starts with a zero byte and needs
        // its length of 1 + 4 = 5 given.
        std::string text;
    };
    const Case cases[] = {
        {"empty", ""},
        {"blank", "   "},
        {"plain text", "plain text"},
        {"unclosed", "<a>"},
        {"mismatched end tag", "<a></b>"},
        {"crossed tags", "<a><b></a></b>"},
        {"end tag without start", "<a/></a>"},
        {"two roots", "<a/><b/>"},
        {"text after the root", "<a/>trailing"},
        {"text before the root", "lead<a/>"},
        {"only a declaration", "<?xml version='1.0'?>"},
        {"only a comment", "<!-- only a comment -->"},
        {"zero byte first", std::string("\0<a/>", 5)},
        {"bare ampersand", "<R><RDescription>a & b</RDescription></R>"},
        {"undeclared entity", "<a>&nosuch;</a>"},
        {"entity without semicolon", "<a>&amp</a>"},
        {"duplicate attribute", "<a x='1' x='2'/>"},
        {"less-than in an attribute", "<a x='<'/>"},
        {"unquoted attribute", "<a x=1/>"},
        {"reference to character zero", "<a>&#0;</a>"},
        {"reference to a control character", "<a>&#1;</a>"},
        {"reference to a surrogate", "<a>&#xD800;</a>"},
        {"reference beyond Unicode", "<a>&#x110000;</a>"},
        {"control character", "<a>\x01</a>"},
        {"name starting with a digit", "<1a/>"},
        {"name with a space inside the tag", "<a b/>"},
        {"declaration not first", " <?xml version='1.0'?><a/>"},
        {"declaration after the root", "<a/><?xml version='1.0'?>"},
        {"declaration without version", "<?xml encoding='UTF-8'?><a/>"},
        {"bad standalone value", "<?xml version='1.0' standalone='maybe'?><a/>"},
        {"version with a space", "<?xml version='1 0'?><a/>"},
        {"double hyphen in a comment", "<a><!-- x -- y --></a>"},
        {"unterminated CDATA", "<a><![CDATA[x</a>"},
        {"CDATA end in text", "<a>]]></a>"},
        {"processing instruction named xml", "<a><?xml x?></a>"},
        {"many opening brackets", std::string(512, '<')},
        {"document type (not accepted)", "<!DOCTYPE a><a/>"},
        {"billion laughs",
         "<!DOCTYPE l [<!ENTITY a 'aaaaaaaaaa'><!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;'>"
         "<!ENTITY c '&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;'><!ENTITY d '&c;&c;&c;&c;&c;&c;&c;&c;&c;'>]>"
         "<l>&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;</l>"},
        {"external entity", "<!DOCTYPE a [<!ENTITY x SYSTEM 'file:///etc/passwd'>]><a>&x;</a>"},
        {"nesting deeper than the limit",
         [] {
             std::string deep;
             // The <= opens MAX_XML_DEPTH + 1 elements, one past the limit, and the second loop
             // closes them all, so the depth is the only thing wrong with the text.
             for (std::size_t i = 0; i <= MAX_XML_DEPTH; ++i) deep += "<d>";
             for (std::size_t i = 0; i <= MAX_XML_DEPTH; ++i) deep += "</d>";
             return deep;
         }()},
    };
    for (const Case& c : cases) {
        const auto load = LoadXml(c.text, codec);
        EXPECT_FALSE(load.has_value()) << c.what;
        if (!load) {
            EXPECT_FALSE(load.error().message.empty()) << c.what;
        }
    }
}

TEST_F(LoadXmlRootTest, WellFormedNeighboursStillLoad) {
    struct Case {
        const char* what;
        std::string text;
        std::string rootText;
    };
    // The encoding named in a declaration does not change how the bytes are read: C3 A9 declared
    // as windows-1252 still comes out as C3 A9, because the codec decides.
    const Case cases[] = {
        {"declaration and comment", "<?xml version='1.0'?><!-- c --><r><a>1</a></r>", "1"},
        {"the five predefined entities", "<r>&lt;&gt;&amp;&apos;&quot;</r>", "<>&'\""},
        {"character references", "<r>&#65;&#x42;&#xE9;</r>", "AB\xC3\xA9"},
        {"CDATA", "<r><![CDATA[<not> & markup]]></r>", "<not> & markup"},
        {"processing instruction", "<r><?app data?>x</r>", "x"},
        {"attributes", "<r a='1' b=\"&lt;\">t</r>", "t"},
        {"windows-1252 declaration", "<?xml version='1.0' encoding='windows-1252'?><r>\xC3\xA9</r>",
         "\xC3\xA9"},
        {"unknown encoding name", "<?xml version='1.0' encoding='x-nothing'?><r>y</r>", "y"},
        {"space around the root", "\n <r>z</r>\n ", "z"},
        {"nesting at the limit",
         [] {
             std::string deep;
             // Exactly MAX_XML_DEPTH elements: the limit itself is allowed, and the text inside
             // the innermost one does not count as a further level.
             for (std::size_t i = 0; i < MAX_XML_DEPTH; ++i) deep += "<d>";
             deep += "w";
             for (std::size_t i = 0; i < MAX_XML_DEPTH; ++i) deep += "</d>";
             return deep;
         }(),
         "w"},
    };
    for (const Case& c : cases) {
        const auto load = LoadXml(c.text, codec);
        EXPECT_TRUE(load.has_value()) << c.what << ": " << (load ? "" : load.error().Text());
        if (load) {
            EXPECT_EQ(NodeText(load->Element()), c.rootText) << c.what;
        }
    }
}

TEST_F(LoadXmlRootTest, AnErrorSaysWhereItIs) {
    const auto load = LoadXml("<a>\n<b></c>\n</a>", codec);
    ASSERT_FALSE(load.has_value());
    // Both numbers count from 1. On the second line the start tag fills columns 1 to 3 and the
    // opening of the end tag columns 4 and 5, which puts the name at 6.
    EXPECT_EQ(load.error().line, 2u);
    EXPECT_EQ(load.error().column, 6u);  // at the name "c"
    EXPECT_EQ(load.error().Text(), "mismatched tag at line 2, column 6");
}

// Text collection walks the tree without recursion, in document order, whatever its depth.
TEST_F(LoadXmlRootTest, NodeTextWalksAnyDepthInDocumentOrder) {
    // Text stands before, inside and after the children, so the letters come out in alphabetical
    // order only if the walk resumes a parent's later text after each child. For x alone it must
    // also stop at the end of x and not run on to e.
    const auto root = LoadXmlRoot("<r>a<x>b<y>c</y>d</x><z/>e<w><v>f</v></w></r>", codec);
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(NodeText(root->Element()), "abcdef");
    EXPECT_EQ(NodeText(root->Element().child("x")), "bcd");

    // Built node by node, since parsed text would be held to MAX_XML_DEPTH. A walk that called
    // itself once per level would risk running out of stack here.
    pugi::xml_document doc;
    pugi::xml_node at = doc.append_child("top");
    for (int i = 0; i < 200000; ++i) {
        at = at.append_child("d");
    }
    at.append_child(pugi::node_pcdata).set_value("deep");
    EXPECT_EQ(NodeText(doc.document_element()), "deep");
}

TEST_F(LoadXmlRootTest, TextEndsAtItsFirstZeroByte) {
    // The length is given because the char pointer constructor would stop at the zero byte: 4 for
    // the element, 1 for the zero and 7 for the rest make 12.
    const auto root = LoadXmlRoot(std::string("<r/>\0garbage", 12), codec);
    ASSERT_TRUE(root.has_value());
    EXPECT_STREQ(root->Element().name(), "r");
}

TEST_F(LoadXmlRootTest, TheRootKeepsItsDocumentAlive) {
    std::optional<XmlRoot> kept;
    {
        const auto root = LoadXmlRoot("<r><a>kept</a></r>", codec);
        ASSERT_TRUE(root.has_value());
        // Copies the root. The first one is destroyed at the closing brace, so the read below
        // works only if the copy keeps the tree alive by itself.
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
    // The b inside x comes first in document order, so a search through all descendants would
    // return "deep" instead of "first".
    const auto root = LoadXmlRoot("<r><x><b>deep</b></x><b>first</b><b>second</b></r>", codec);
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(NodeText(SelectSingleNode(root->Element(), "b")), "first");
    EXPECT_FALSE(SelectSingleNode(root->Element(), "missing"));
}

TEST(LoadXmlRootEncoding, Latin1TextIsReadAsLatin1) {
    const Text8Codec latin1("ISO-8859-1");
    // E9 before a less-than sign is not valid UTF-8, so the bytes have to be read as Latin-1.
    // FromDom then turns the DOM's text back into Latin-1 for the comparison.
    const auto root = LoadXmlRoot("<r>caf\xe9</r>", latin1);
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(latin1.FromDom(NodeText(root->Element())), "caf\xe9");
}

}  // namespace
}  // namespace zdv

/*
 * These tests hold two shortcuts to the results of the long way round: FollowTextEdits against a
 * fresh ReadRequestParts, and CheckMemo against a fresh CheckRequest. Small helpers build a
 * request and change it by one piece of text, and the ExpectSame functions compare both outcomes
 * field by field. The memo tests send many requests through one memo, so the order of calls
 * matters: what an earlier request left behind must not show in a later answer.
 */
#include <gtest/gtest.h>

#include <random>

#include "server/check_memo.h"
#include "server/request_check.h"
#include "server/request_reader.h"
#include "server/text_edits.h"
#include "tests/support/requests.h"

namespace zdv::server {
namespace {

// A sender's request: credentials, and a sequence number in one field.
std::string Numbered(const std::string& seq, const std::string& password = "pw") {
    // Seq comes before Teller, so a sequence number of another length moves the text after it.
    // Teller holds a two-byte UTF-8 character, so bytes and characters do not count alike.
    Notification n = test::WithFields({{"Seq", seq}, {"Teller", "Zo\xc3\xab"}});
    n.password = password;
    return test::Compose(n);
}

// Changes the first match only. When `from` is missing, the test is marked as failed and the text
// comes back unchanged, because replace at npos would throw. EXPECT is used since ASSERT cannot
// return from a function with a result.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

void ExpectSameLeaf(const Leaf& got, const Leaf& want, const std::string& label) {
    EXPECT_EQ(got.present, want.present) << label;
    EXPECT_EQ(got.text, want.text) << label;
    EXPECT_EQ(got.plain, want.plain) << label;
    // Positions are compared only when both leaves are plain; if just one is, the check above has
    // already reported it.
    if (got.plain && want.plain) {
        EXPECT_EQ(got.begin, want.begin) << label;
        EXPECT_EQ(got.end, want.end) << label;
    }
}

// ASSERT leaves this helper only, so the calling test goes on to its next case. An error is
// compared by presence and the departures by number, not by content.
void ExpectSameParts(RequestParts got, RequestParts want, const std::string& label) {
    ASSERT_EQ(got.error.has_value(), want.error.has_value()) << label;
    ASSERT_EQ(got.params.size(), want.params.size()) << label;
    const Leaves a = LeavesOf(got);
    const Leaves b = LeavesOf(want);
    // One index serves both lists, which relies on the equal params sizes asserted above.
    for (std::size_t i = 0; i < a.count; ++i) {
        ExpectSameLeaf(*a.at[i], *b.at[i], label + ", leaf " + std::to_string(i));
    }
    EXPECT_EQ(got.departures.size(), want.departures.size()) << label;
}

void ExpectSameCheck(const CheckResult& got, const CheckResult& want, const std::string& label) {
    EXPECT_EQ(got.code, want.code) << label;
    EXPECT_EQ(got.description, want.description) << label;
    EXPECT_EQ(got.letThrough, want.letThrough) << label;
    EXPECT_EQ(got.passwordGiven, want.passwordGiven) << label;
    EXPECT_EQ(got.passwordMatched, want.passwordMatched) << label;
    // This must stay an ASSERT: the block below tests only `got` before it reads through both
    // optionals.
    ASSERT_EQ(got.notification.has_value(), want.notification.has_value()) << label;
    if (got.notification) {
        EXPECT_EQ(got.notification->userName, want.notification->userName) << label;
        EXPECT_EQ(got.notification->alarmType, want.notification->alarmType) << label;
        EXPECT_EQ(got.notification->moduleName, want.notification->moduleName) << label;
        EXPECT_EQ(got.notification->fields, want.notification->fields) << label;
    }
}

// An edit is followed only where the new text is character data as it stands inside one
// element; whatever is followed ends exactly as a fresh read of the new request.
TEST(FollowTextEdits, FollowsTextEditsAndNothingThatChangesTheDocumentsShape) {
    const std::string base = Numbered("41");
    // `before` is the request that gets parsed, `after` is the same request once edited, and
    // `followed` is the result expected from FollowTextEdits.
    struct Case {
        const char* what;
        std::string before, after;
        bool followed;
    };
    // These three start from something other than base, for edits next to a line end, an element
    // with no text of its own, and text broken up by a comment.
    const std::string withNewline = Replaced(base, ">41<", ">4\n1<");
    const std::string emptyValue = Replaced(base, "<ParamVal>41</ParamVal>", "<ParamVal/>");
    const std::string withComment = Replaced(base, ">41<", ">4<!--c-->1<");
    const Case cases[] = {
        {"a longer number", base, Numbered("41000"), true},
        {"a shorter number", Numbered("41000"), base, true},
        {"an emptied value", base, Replaced(base, ">41<", "><"), true},
        {"a value over 255 bytes", base, Replaced(base, ">41<", ">" + std::string(300, '7') + "<"),
         true},
        {"non-ASCII text", base, Replaced(base, ">41<", ">\xc3\xa9t\xc3\xa9<"), true},
        {"the password", base, Numbered("41", "other"), true},
        {"the request type", base, Replaced(base, "RealTime<", "RealTimf<"), true},
        {"text beside a line end", withNewline, Replaced(withNewline, "4\n1", "4\n2"), true},
        {"a reference", base, Replaced(base, ">41<", ">4&amp;1<"), false},
        {"a character reference", base, Replaced(base, ">41<", ">4&#65;<"), false},
        {"markup", base, Replaced(base, ">41<", "><b>41</b><"), false},
        {"a CDATA section", base, Replaced(base, ">41<", "><![CDATA[41]]><"), false},
        {"a CDATA end", base, Replaced(base, ">41<", ">4]]>1<"), false},
        {"a carriage return", base, Replaced(base, ">41<", ">4\r1<"), false},
        {"a control byte", base, Replaced(base, ">41<", ">4\x01<"), false},
        {"a split UTF-8 character", base, Replaced(base, ">41<", ">4\xc3<"), false},
        {"a non-character", base, Replaced(base, ">41<", ">\xef\xbf\xbe<"), false},
        {"a surrogate", base, Replaced(base, ">41<", ">\xed\xa0\x80<"), false},
        {"two values", base, Replaced(Numbered("42"), "ATM01", "ATM002"), true},
        {"the number and the password", base, Numbered("7", "other"), true},
        {"a value and an element name", base,
         Replaced(Numbered("42"), "<NType>ATM_POS Transaction</NType>",
                  "<NTypo>ATM_POS Transaction</NTypo>"),
         false},
        {"a '<' that ends the text early", base, Replaced(base, ">41<", ">4<1<"), false},
        {"an element name", base,
         Replaced(base, "<ParamVal>41</ParamVal>", "<ParamVaX>41</ParamVaX>"), false},
        {"text after an empty element", emptyValue,
         Replaced(emptyValue, "<ParamVal/>", "<ParamVal/>12"), false},
        {"a value read through a reference", base,
         Replaced(base, "&lt;username&gt;", "&lt;usernamf&gt;"), false},
        {"a value with a comment in it", withComment, Replaced(withComment, "-->1<", "-->2<"),
         false},
    };
    for (const Case& c : cases) {
        RequestParts parts = ReadRequestParts(c.before);
        ASSERT_FALSE(parts.error) << c.what;
        // FollowTextEdits works on `parts` in place, so the state before the call has to be copied
        // here to be compared later.
        const RequestParts kept = parts;
        const bool followed = FollowTextEdits(parts, c.before, c.after);
        EXPECT_EQ(followed, c.followed) << c.what;
        // A followed edit must equal a fresh read of `after`, positions included: going from 41 to
        // 41000 makes the text three bytes longer, and begin and end have to agree with that. A
        // refused edit must leave the parts as they were, with nothing half applied.
        ExpectSameParts(parts, followed ? ReadRequestParts(c.after) : kept, c.what);
    }
}

// Whatever comes before on the thread, the memo answers what a fresh check would: random edits
// anywhere, in the text of one element or across several, keeping the request or breaking it,
// from more hosts than it keeps requests for.
TEST(CheckMemo, FollowingEditsAnswersAsAFreshCheckWould) {
    // The name matches the one in the composed requests, where it is written with references, and
    // "pw" is the default password of Numbered. Requests made with "px" therefore carry a wrong
    // password.
    const Credentials creds{"<username>", "pw"};
    const Text8Codec codec("UTF-8");
    const std::string base = Numbered("41");
    // Ordinary text is mixed with pieces that open or close markup, start or end a reference, or
    // are not allowed in XML. The two halves of one UTF-8 character are listed apart, so an edit
    // can break a character or complete one.
    const std::string pieces[] = {
        "7",           "a",       " ",    "<",  ">",    "&",    "&amp;", ";",        "]",
        "]]>",         "\r",      "\n",   "\t", "\x01", "\xc3", "\xa9",  "\xc3\xab", "\xef\xbf\xbe",
        "</ParamVal>", "<!---->", "cHc=", "="};
    // The fixed seed lets a failing round be repeated with the same build. Another standard
    // library may draw other positions, since the distribution's algorithm is not fixed by the
    // standard.
    std::mt19937 random(20261216);
    for (const bool strict : {true, false}) {
        const Strictness strictness = strict ? Strictness::Strict : Strictness::Lenient;
        // One memo lives through all 3000 rounds of a strictness, so each answer is given with the
        // leftovers of earlier requests in place.
        CheckMemo memo(creds, codec, strictness);
        std::vector<std::string> requests(12, base);  // each host edits its own
        for (int round = 0; round < 3000; ++round) {
            const std::size_t host = random() % requests.size();
            std::string& request = requests[host];
            HostAddress from;
            from.family = 2;
            // Hosts 0 to 11 get the last bytes 1 to 12, so the memo can tell them apart.
            from.bytes = {127, 0, 0, static_cast<unsigned char>(host + 1)};
            // Half the time the sender's next request (new texts, the same markup), half the time
            // what came before; either way, a small edit anywhere, now and then two.
            if (random() % 2 == 0 || request.size() > 2000) {
                // Starting again brings a broken request back to a well-formed one, and the size
                // limit keeps repeated insertions from making it ever longer.
                request = Numbered(std::to_string(random() % 100000), random() % 2 ? "pw" : "px");
            }
            // The bound is drawn again at each test: edit 0 always passes, edit 1 passes one time
            // in four, and edit 2 never does. A round thus makes one or two edits.
            for (int edit = 0; edit < (random() % 4 == 0 ? 2 : 1); ++edit) {
                // The range includes size() itself, so a piece can also land after the last byte.
                const std::size_t at =
                    std::uniform_int_distribution<std::size_t>(0, request.size())(random);
                // At most two bytes go, and fewer at the end: in a request of 900 bytes, a cut of
                // 2 at 899 becomes 1, and at 900 it becomes 0, a pure append.
                const std::size_t cut = std::min<std::size_t>(random() % 3, request.size() - at);
                request.replace(at, cut, pieces[random() % std::size(pieces)]);
            }
            // The label carries the whole request, so a mismatch can be replayed without running
            // the rounds before it through the generator.
            const std::string label =
                (strict ? "strict, " : "lenient, ") + std::to_string(round) + ": " + request;
            ExpectSameCheck(memo.Check(request, from),
                            CheckRequest(request, creds, codec, strictness), label);
            // Stop at the first mismatch, as later rounds build on the same memo and requests and
            // would bury it in further failures.
            if (HasFailure()) {
                return;
            }
        }
    }
}

// The sender's own 8-bit text: the memo follows its edits in the document's UTF-8.
TEST(CheckMemo, FollowsEditsOfRequestsInAnEightBitEncoding) {
    const Text8Codec codec("ISO-8859-1");
    const auto request = [](const char* teller) {
        return test::Compose(test::WithFields({{"Teller", teller}}), "ISO-8859-1");
    };
    CheckMemo memo(std::nullopt, codec, Strictness::Strict);
    // The order makes each text an edit of the one before. From the first to the second, one byte
    // is added in ISO-8859-1 but two in UTF-8, so positions counted in the sender's bytes would be
    // wrong. The last text returns to the first.
    for (const char* teller : {"Zo\xeb", "Zo\xeb\xeb", "Zoe", "\xe9t\xe9", "a<b", "Zo\xeb"}) {
        const std::string r = request(teller);
        ExpectSameCheck(memo.Check(r), CheckRequest(r, std::nullopt, codec), teller);
        // The same request goes in a second time, and the value must come back in the sender's
        // 8-bit bytes, not in UTF-8.
        EXPECT_EQ(memo.Check(r).notification->fields.at(0).value, teller);
    }
}

// Another host's request is never answered from what this one sent.
TEST(CheckMemo, AnswersFromWhatOneHostSentOnlyToThatHost) {
    const Credentials creds{"<username>", "pw"};
    const Text8Codec codec("UTF-8");
    HostAddress one;
    one.family = 2;
    one.bytes[0] = 127;
    // Copied first and then changed in the fourth byte, so that family and all other bytes are the
    // same for both hosts.
    HostAddress other = one;
    other.bytes[3] = 2;
    CheckMemo memo(creds, codec, Strictness::Strict);
    const std::string right = Numbered("1");
    // The same sequence number as `right`, so only the password sets the two requests apart.
    const std::string wrong = Numbered("1", "guess");
    // The order is the test: `other` sends the wrong password just after `one` was accepted, and
    // later `one` sends it just after `other` was accepted. Each time the answer must follow the
    // request's own password, not the last verdict.
    EXPECT_EQ(memo.Check(right, one).code, kAccepted);
    EXPECT_EQ(memo.Check(wrong, other).code, kBadCredentials);
    EXPECT_EQ(memo.Check(right, other).code, kAccepted);
    EXPECT_EQ(memo.Check(wrong, one).code, kBadCredentials);
}

}  // namespace
}  // namespace zdv::server

// The CSV and vCard readers, over small files given as bytes.

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/import/read.hpp"

namespace crm::testing {
namespace {

using import::Format;

// Each record as "LINE: key=value|..." with only the fields that have a
// value; each problem as "LINE! message" ("LINE? message" when no record was
// left out for it).
class Collect : public import::Sink {
public:
    // Records and problems share one list, so a case also fixes the order in which the reader
    // reports them relative to each other.
    std::vector<std::string> out;
    // The reader's NameFrom argument is dropped, so these cases check which name was chosen but
    // not what was reported as its source.
    void record(std::int64_t line, const Contact& c, import::NameFrom) override {
        std::string text = std::to_string(line) + ":";
        // The order of this table is the order in every expected string: notes come before next
        // and next_note, although the program's own export puts its Notes column last.
        const std::pair<const char*, const std::string*> fields[] = {
            {"name", &c.name},   {"company", &c.company},  {"email", &c.email},
            {"phone", &c.phone}, {"address", &c.address},  {"tags", &c.tags},
            {"notes", &c.notes}, {"next", &c.next_action}, {"next_note", &c.next_action_note}};
        for (const auto& [key, value] : fields) {
            // The text ends in a colon only before the first field, which is how the separator is
            // picked: "2:" becomes "2: name=Ann", then "2: name=Ann|email=a@x". Only a truly empty
            // value is left out; a single space still prints, as in "company= ".
            if (!value->empty()) text += std::string(text.back() == ':' ? " " : "|") + key + "=" + *value;
        }
        out.push_back(text);
    }
    // No case below expects a "?" line, so a problem reported without leaving a record out makes
    // its case fail.
    void problem(std::int64_t line, const std::string& message, bool skipped) override {
        out.push_back(std::to_string(line) + (skipped ? "! " : "? ") + message);
    }
};

// One file and all that reading it must give: the format that read_contacts returns, and every
// call to the sink in order.
struct Case {
    const char* what;
    std::string bytes;
    Format format;
    std::vector<std::string> expected;
};

// These strings stand before k_cases because its initializer copies them while the program starts,
// and objects in one source file are initialized in the order they are defined.
const std::string k_own_header = "Name,Company,Email,Phone,Address,Tags,Next Action,Next Action Note,Notes\r\n";
// CSV rows and vCards are expected to give this same message.
const std::string k_invalid = "no name, company, e-mail or phone: not imported";
const std::string k_unclosed_card = "the card is not closed (no END:VCARD): not imported";

// Encodes the text with a byte order mark in front, which is U+FEFF written in the chosen byte
// order.
std::string utf16(const std::u16string& text, bool big_endian) {
    std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    // The loop goes over code units, not characters, so a character outside the BMP passes as its
    // surrogate pair: U+1F600 is D83D DE00, and big-endian gives the bytes D8 3D DE 00.
    for (const char16_t unit : text) {
        // For ü, U+00FC, hi is 00 and lo is FC, so little-endian writes FC 00. The zero bytes are
        // kept because each is appended as a char, not as part of a C string.
        const char hi = static_cast<char>(unit >> 8), lo = static_cast<char>(unit & 0xFF);
        out += big_endian ? hi : lo;
        out += big_endian ? lo : hi;
    }
    return out;
}

const Case k_cases[] = {
    // CSV: this program's own export.
    {"own export",
     k_own_header +
         "\"Smith, John\",\"a \"\"b\"\"\",j@x.org,+1 555,\"x\ry\", spaced ,2030-01-02,\"say \"\"hi\"\", then go\","
         "\"line1\nline2\"\r\nZoë,,,,,,,,\r\n",
     Format::csv,
     {"2: name=Smith, John|company=a \"b\"|email=j@x.org|phone=+1 555|address=x\ry|tags= spaced |notes=line1\nline2"
      "|next=2030-01-02|next_note=say \"hi\", then go",
      "4: name=Zoë"}},
    {"LF only, blank lines and short rows",
     "\n\nname,email\nAnn,a@x\n\n,\nBob\n",
     Format::csv,
     {"4: name=Ann|email=a@x", "7: name=Bob"}},
    {"UTF-8 with BOM", "\xEF\xBB\xBFName;Email\r\nRenée;r@x\r\n", Format::csv, {"2: name=Renée|email=r@x"}},
    {"UTF-16 LE", utf16(u"Name\tPhone\r\nJürgen\t030 1\r\n", false), Format::csv, {"2: name=Jürgen|phone=030 1"}},
    {"UTF-16 BE, a character outside the BMP",
     utf16(u"Name,Notes\n\U0001F600 Joy,\"a\nb\"\n", true),
     Format::csv,
     {"2: name=\U0001F600 Joy|notes=a\nb"}},
    {"Windows-1252", "Name,Notes\r\nJos\xE9,\x80 5 \x93ok\x94\r\n", Format::csv, {"2: name=José|notes=€ 5 “ok”"}},
    {"semicolons, a comma inside",
     "Name;Company;Email\nAnn;Acme, Inc;a@x\n",
     Format::csv,
     {"2: name=Ann|company=Acme, Inc|email=a@x"}},
    {"tabs",
     "Name\tEmail\tNotes\nAnn\ta@x\tone, two; three\n",
     Format::csv,
     {"2: name=Ann|email=a@x|notes=one, two; three"}},
    {"quoted line breaks move the line numbers on",
     "Name,Notes\r\nAnn,\"1\r\n2\r\n3\"\r\nBob,\r\n",
     Format::csv,
     {"2: name=Ann|notes=1\r\n2\r\n3", "5: name=Bob"}},
    {"headers in any case with spaces; unknown columns ignored",
     " NAME , e-MAIL address ,Birthday\nAnn,a@x,1 May\n",
     Format::csv,
     {"2: name=Ann|email=a@x"}},
    {"Outlook",
     "First Name,Middle Name,Last Name,Company,E-mail Address,Business Phone,Mobile Phone,"
     "Business Street,Business City,Business State,Business Postal Code,Business Country/Region,"
     "Categories,Notes\r\n"
     "Ann,B.,Lee,Acme,ann@acme.com,+1 111,+1 222,1 Main St,Springfield,IL,62701,USA,Clients;VIP,hi\r\n"
     ",,,Acme,,,,,Paris,,75001,France,,\r\n",
     Format::csv,
     {"2: name=Ann B. Lee|company=Acme|email=ann@acme.com|phone=+1 222|address=1 Main St, Springfield, IL 62701, USA"
      "|tags=Clients, VIP|notes=hi",
      "3: name=Acme|company=Acme|address=Paris, 75001, France"}},
    {"Google (new)",
     "First Name,Last Name,Organization Name,E-mail 1 - Value,Phone 1 - Value,Labels\n"
     "Ann,Lee,Acme,a@x,555,* myContacts ::: Friends ::: * starred ::: Work\n",
     Format::csv,
     {"2: name=Ann Lee|company=Acme|email=a@x|phone=555|tags=Friends, Work"}},
    {"Google (old)",
     "Name,Given Name,Additional Name,Family Name,Group Membership,E-mail 1 - Value,"
     "Organization 1 - Name,Address 1 - Formatted\n"
     ",Ann,B,Lee,Friends ::: * myContacts,a@x,Acme,\"1 Main St\nSpringfield\"\n",
     Format::csv,
     {"2: name=Ann B Lee|company=Acme|email=a@x|address=1 Main St\nSpringfield|tags=Friends"}},
    {"Thunderbird and others",
     "Display Name,Primary Email,Work Phone,Home Phone,Home Street,Home City,Organization\n"
     "Ann Lee,a@x,,030 1,Hauptstr. 1,Berlin,Acme\n",
     Format::csv,
     {"2: name=Ann Lee|company=Acme|email=a@x|phone=030 1|address=Hauptstr. 1, Berlin"}},
    {"phones by preference, e-mail and company spellings",
     "Name,Home Phone,Primary Phone,Email,Organization,Mobile Number\nAnn,1,2,a@x,Acme,\nBob,1,,,,3\n",
     Format::csv,
     {"2: name=Ann|company=Acme|email=a@x|phone=2", "3: name=Bob|phone=1"}},
    {"a record without a name",
     "Name,Company,Email,Phone,Notes\n,Acme,,,\n, ,b@x,,\n,,,555,\n,,,,just a note\n",
     Format::csv,
     {"2: name=Acme|company=Acme", "3: name=b@x|company= |email=b@x", "4: name=555|phone=555", "5! " + k_invalid}},
    {"a quoted field open at the end",
     "Name,Notes\nAnn,ok\nBob,\"never closed\nmore\n",
     Format::csv,
     {"2: name=Ann|notes=ok", "3! a quoted field is not closed before the end of the file: not imported"}},
    {"text after a closing quote is kept", "Name,Email\n\"Ann\" Lee,a@x\n", Format::csv, {"2: name=Ann Lee|email=a@x"}},

    // vCard.
    {"vCard 2.1: quoted-printable with soft breaks, CHARSET, bare PREF, folding keeps the space",
     "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Lee;Ann\r\nFN;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:Ren=E9e Lee\r\n"
     "NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:first line=0D=0Asecond =\r\nline caf=C3=A9\r\n"
     "EMAIL;INTERNET:other@x\r\nEMAIL;INTERNET;PREF:ann@x\r\nTEL;WORK:1\r\nTEL;CELL;PREF:2\r\n"
     "ORG:Acme;Sales\r\nADR;WORK:;;1 Main\r\n St;Town;;;\r\n"
     "PHOTO;ENCODING=BASE64;TYPE=JPEG:\r\n /9j/4AAQSkZJRgABAQEASABIAAD\r\nAAAAxyz\r\n\r\nEND:VCARD\r\n",
     Format::vcard,
     {"1: name=Renée Lee|company=Acme|email=ann@x|phone=2|address=1 Main St, Town|notes=first line\nsecond line café"}},
    {"vCard 3.0: folding, escapes, TYPE=pref, N when there is no FN, CATEGORIES",
     "BEGIN:VCARD\nVERSION:3.0\nN:Lee;Ann;B.;Dr.;\nEMAIL;TYPE=INTERNET:a@x\nEMAIL;TYPE=INTERNET,pref:b@x\n"
     "TEL;TYPE=pref,voice:1\nTEL:2\nORG:Smith\\, Jones \\; Co;Dept\nCATEGORIES:Friends,Work\\, paid\n"
     "NOTE:one\\ntwo\\, three\\; four \\\\ fi\n ve\nPHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQ\n SkZJRg==\nEND:VCARD\n"
     "begin:vcard\nversion:3.0\nfn:Bob\nend:vcard\n",
     Format::vcard,
     {"1: name=Ann B. Lee|company=Smith, Jones ; Co|email=b@x|phone=1|tags=Friends, Work, paid"
      "|notes=one\ntwo, three; four \\ five",
      "15: name=Bob"}},
    {"vCard 4.0: PREF numbers, groups, ADR",
     "\xEF\xBB\xBF"
     "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Zoë\r\n"
     "item1.EMAIL;PREF=2:two@x\r\nEMAIL;TYPE=\"work,home\";PREF=1:one@x\r\nEMAIL:none@x\r\nTEL;VALUE=uri:tel:+1-555\r\n"
     "ADR;TYPE=work:;Suite 5;1 Main St;Springfield;IL;62701;USA\r\nADR:;;2 Side St;;;;\r\nEND:VCARD\r\n",
     Format::vcard,
     {"1: name=Zoë|email=one@x|phone=+1-555|address=Suite 5, 1 Main St, Springfield, IL 62701, USA"}},
    {"vCard: a card without a name, an unclosed card",
     "BEGIN:VCARD\nVERSION:3.0\nTEL:555\nEND:VCARD\nBEGIN:VCARD\nVERSION:3.0\nNOTE:only\nEND:VCARD\n"
     "BEGIN:VCARD\nVERSION:3.0\nFN:Cut\nBEGIN:VCARD\nFN:Last\nEMAIL:la",
     Format::vcard,
     {"1: name=555|phone=555", "5! " + k_invalid, "9! " + k_unclosed_card, "12! " + k_unclosed_card}},
    {"vCard: a folded line that reads END:VCARD or BEGIN:VCARD goes on the line before it",
     "BEGIN:VCARD\nVERSION:3.0\nFN:Ann\nNOTE:see\n END:VCARD\n  and\n\tBEGIN:VCARD\nEND:VCARD\n",
     Format::vcard,
     {"1: name=Ann|notes=seeEND:VCARD andBEGIN:VCARD"}},
    {"vCard in Windows-1252 without CHARSET",
     "BEGIN:VCARD\nVERSION:2.1\nFN:Jos\xE9\nEND:VCARD\n",
     Format::vcard,
     {"1: name=José"}},
};

TEST(ImportRead, EachFileGivesItsRecordsAndProblems) {
    for (const Case& c : k_cases) {
        SCOPED_TRACE(c.what);
        Collect sink;
        // Both checks are EXPECT, so a wrong format does not hide wrong records, and the remaining
        // cases still run.
        EXPECT_EQ(import::read_contacts(c.bytes, sink), c.format);
        // The lists are compared whole: an extra record or problem fails the case just as a
        // missing one does.
        EXPECT_EQ(sink.out, c.expected);
    }
}

TEST(ImportRead, AFileThatIsNeitherIsRefusedWithWhatWasFound) {
    // The binary sample is built with its length, 16, because a plain C string would end at its
    // first zero byte, after 8. In the semicolon sample " Colour " is expected back without its
    // spaces, so the headers are split and trimmed before they are quoted in the message.
    const struct {
        std::string bytes;
        std::string message;
    } cases[] = {
        {"", "the file is empty: it holds no contacts"},
        {"\r\n \n", "the file is empty: it holds no contacts"},
        {std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "the file is neither CSV nor vCard: it holds binary data"},
        {"Birthday; Colour ;Size\n1 May;red;3\n",
         "the file is neither vCard nor CSV with a column for a name, e-mail or phone; the headers found: "
         "\"Birthday\", \"Colour\", \"Size\""},
        {"just some words\n", "the file is neither vCard nor CSV with a column for a name, e-mail or phone; "
                              "the headers found: \"just some words\""},
    };
    for (const auto& c : cases) {
        // The sink lives outside the try block so that it can still be looked at after the
        // exception.
        Collect sink;
        try {
            import::read_contacts(c.bytes, sink);
            // Reached only when the reader did not throw; without it an accepted file would pass
            // this test unnoticed.
            ADD_FAILURE() << "accepted: " << c.bytes;
        } catch (const CommandError& e) {
            // Only CommandError is caught. An exception of another type leaves the loop and fails
            // the test.
            EXPECT_EQ(e.what(), c.message);
        }
        // A refusal must come before the first record or problem is handed over, so that a caller
        // never holds part of a refused file.
        EXPECT_TRUE(sink.out.empty());
    }
}

TEST(ImportRead, ATenMegabyteFieldIsReadWhole) {
    // This is 10,485,760 bytes, in a quoted CSV field first and then on one unfolded vCard line.
    const std::string big(10u << 20, 'x');
    for (const std::string& file :
         {"Name,Notes\nAnn,\"" + big + "\"\n", "BEGIN:VCARD\nFN:Ann\nNOTE:" + big + "\nEND:VCARD\n"}) {
        Collect sink;
        import::read_contacts(file, sink);
        // An ASSERT, since the next line reads the first element.
        ASSERT_EQ(sink.out.size(), 1u);
        EXPECT_EQ(sink.out[0].substr(2), " name=Ann|notes=" + big);
    }
}

} // namespace
} // namespace crm::testing

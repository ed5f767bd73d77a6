// Writing a contact back to the server's card: what this program does not
// hold stays byte for byte, what it holds is written afresh.

#include <gtest/gtest.h>

#include <functional>

#include "core/import/vcard_write.hpp"
#include "core/sync/card_merge.hpp"

namespace crm::testing {
namespace {

// As another client wrote it: version 3.0, LF line ends here and CR LF there,
// a folded photo, a group with an Apple label, a second ORG and an unknown property.
const std::string k_server_card =
    "BEGIN:VCARD\r\n"
    "VERSION:3.0\r\n"
    "PRODID:-//Other//Phone//EN\r\n"
    "N:Lind;Ann;;;\r\n"
    "FN:Ann Lind\r\n"
    "UID:abc-123\r\n"
    "item1.TEL;type=CELL:555-0100\r\n"
    "item1.X-ABLabel:_$!<Mobile>!$_\n"
    "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQEASABIAAD/2wBDAAYEBQYFBAYGBQYHBwYIChAKCgk\r\n"
    " JCgUODhEQEBMSFBQTERMSFhggHBYXFxcXGxk=\r\n"
    "X-SOCIALPROFILE;type=twitter:https://twitter.com/ann\r\n"
    "ORG:Lind AB\r\n"
    "ORG:Second Org\r\n"
    "BDAY:not a date\r\n"
    "NOTE:old note\r\n"
    "END:VCARD\r\n";

// Gives the card that append_card writes for a contact without looking at a server's card. The
// test of a contact that has no card yet builds its expected text from it.
std::string ours_for(const Contact& c) {
    std::string out;
    vcard::append_card(out, c);
    return out;
}

// Reads the server's card and changes the name, the phone and the note. The phone is held twice,
// as the contact's own field and as the first entry in its details, so both are set to the same
// number. The card must be one that read_card accepts and must hold a phone, as neither is checked
// before use.
Contact edited(std::string name) {
    auto c = *sync::read_card(k_server_card);
    c.name = std::move(name);
    c.phone = "555-0199";
    c.details->of(DetailKind::phone).at(0).value = "555-0199";
    c.notes = "new note";
    return c;
}

// The time handed to merge_card for REV. It is written without dashes or colons. The 3.0 cards
// below are expected to carry it as 2027-01-04T09:15:00Z, while the 4.0 card carries it as it
// stands here.
constexpr const char* k_now = "20270104T091500Z";

TEST(SyncCard, WhatThisProgramDoesNotHoldStaysByteForByteInItsOrder) {
    // The name is the card's own, so N and FN must stay; only the phone and the note differ from
    // what the card says.
    const Contact c = edited("Ann Lind");
    const std::string merged = sync::merge_card(k_server_card, c, k_now);
    // Each entry is one unbroken run of bytes, so a long entry also proves the order of its lines.
    // The run from TEL to X-SOCIALPROFILE holds the bare LF after the label and the fold inside
    // PHOTO, both of which must survive. TEL itself is rewritten because its number changed, which
    // is why type=CELL is expected back as TYPE=CELL.
    for (const char* kept :
         {"VERSION:3.0\r\n", "PRODID:-//Other//Phone//EN\r\n", "N:Lind;Ann;;;\r\n",
          "item1.TEL;TYPE=CELL:555-0199\r\n"
          "item1.X-ABLabel:_$!<Mobile>!$_\n"
          "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQEASABIAAD/2wBDAAYEBQYFBAYGBQYHBwYIChAKCgk\r\n"
          " JCgUODhEQEBMSFBQTERMSFhggHBYXFxcXGxk=\r\n"
          "X-SOCIALPROFILE;type=twitter:https://twitter.com/ann\r\n",
          "ORG:Second Org\r\n", "BDAY:not a date\r\n", "REV:2027-01-04T09:15:00Z\r\n"}) {
        EXPECT_NE(merged.find(kept), std::string::npos) << kept << "\nin\n" << merged;
    }
    // The old values must be gone: an edit replaces the line and does not add a second one beside
    // it.
    for (const char* gone : {"555-0100", "old note"}) {
        EXPECT_EQ(merged.find(gone), std::string::npos) << gone << "\nin\n" << merged;
    }
    // "END:VCARD" and its CR LF make 11 characters, so the last END has to start exactly 11 before
    // the end, with nothing after it.
    EXPECT_EQ(merged.rfind("END:VCARD\r\n"), merged.size() - 11);
    // Read back, the card gives the contact as edited here.
    const auto back = sync::read_card(merged);
    // Stops the test here if the merged card cannot be read, as the lines below dereference the
    // result.
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, "Ann Lind");
    EXPECT_EQ(back->phone, "555-0199");
    EXPECT_EQ(back->notes, "new note");
    // The company comes from the first ORG. The second one is not shown in the contact, yet it was
    // expected above to stay in the card.
    EXPECT_EQ(back->company, "Lind AB");
    EXPECT_EQ(back->details->uid, "abc-123");
    // Nothing changed: the server's card as it is, its REV included.
    EXPECT_EQ(sync::merge_card(k_server_card, *sync::read_card(k_server_card), k_now), k_server_card);
}

TEST(SyncCard, ARenamedContactGetsANewNAndNoCardAtAllGivesOursWithItsTime) {
    // The last word of the name becomes the family name and the rest the given name: "Ann
    // Lind-Berg" gives N:Lind-Berg;Ann;;;.
    const Contact c = edited("Ann Lind-Berg");
    const std::string merged = sync::merge_card(k_server_card, c, k_now);
    EXPECT_EQ(merged.find("N:Lind;Ann;;;"), std::string::npos);
    EXPECT_NE(merged.find("N:Lind-Berg;Ann;;;\r\n"), std::string::npos) << merged;
    std::string ours = ours_for(c);
    // Puts REV just before the closing line, whose 11 characters are "END:VCARD" and CR LF. With
    // an empty server card the merge must give exactly this text.
    ours.insert(ours.size() - 11, "REV:20270104T091500Z\r\n");
    EXPECT_EQ(sync::merge_card("", c, k_now), ours);
}

// A card of each version, and what an edit here writes into it: each edit
// rewrites only its own lines, in the card's own version.
const std::string k_apple = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Mensah;Kwame;;;\r\nFN:Kwame Mensah\r\n"
                            "ORG:Mensah Freight;Dispatch\r\n"
                            "item1.EMAIL;type=INTERNET;type=pref:kwame@mensah.example\r\nitem1.X-ABLabel:Assistant\r\n"
                            "TEL;type=CELL;type=VOICE;type=pref:+233 20 123 4567\r\n"
                            "BDAY;X-APPLE-OMIT-YEAR=1604:1604-07-19\r\nREV:2024-11-02T10:15:00Z\r\nEND:VCARD\r\n";
// ADR has seven parts split by semicolons. The first is empty here, "Suite 4" is the second and
// the street the third. The card has neither N nor REV.
const std::string k_addressed = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Chen Wei\r\n"
                                "ADR;TYPE=WORK:;Suite 4;1 Market St;San Francisco;CA;94105;USA\r\nEND:VCARD\r\n";
// With neither N nor FN, the contact takes its name from the e-mail address. An edit to such a
// card is expected to write that name out as FN and N.
const std::string k_nameless = "BEGIN:VCARD\r\nVERSION:3.0\r\nEMAIL:ann@lind.example\r\nEND:VCARD\r\n";
// The 4.0 counterpart of the card above: preference is PREF=1 instead of a type, the birthday
// without a year is --0719, and there is no N.
const std::string k_android = "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Kwame Mensah\r\n"
                              "TEL;TYPE=cell;PREF=1:+233 20 123 4567\r\nBDAY:--0719\r\nEND:VCARD\r\n";
// 2.1 cards in quoted-printable: a value that goes on at the next line (a
// soft line break), one whose soft break has no line after it, and one whose
// head only names the encoding in another parameter (its value is not decoded).
const std::string k_qp_continued =
    "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Lee;Ann\r\nFN:Ann Lee\r\n"
    "NOTE;ENCODING=QUOTED-PRINTABLE:Gate code 4=0D=0A=\r\nring tw=C3=\r\n=A9ce\r\nEND:VCARD\r\n";
// The "=" at the end of FN asks for a next line, but what follows is END:VCARD, which must not be
// taken into the name.
const std::string k_qp_dangling = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Lee;Ann\r\n"
                                  "FN;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:Ann Lee =\r\nEND:VCARD\r\n";
// The value ends in "=" as well, but as it is not quoted-printable that is a plain character, and
// the lines after it stand on their own.
const std::string k_qp_named = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Lee;Ann\r\n"
                               "FN;X-WAS=QUOTED-PRINTABLE:Ann Lee=\r\nEND:VCARD\r\n";
// A 2.1 ORG whose units go on after a soft break and then a fold, whose white space is the value's.
const std::string k_qp_units = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Lee;Ann\r\nFN:Ann Lee\r\n"
                               "ORG;ENCODING=QUOTED-PRINTABLE:Lee Freight;Sa=\r\nles\r\n and Service\r\nEND:VCARD\r\n";

// One edit and the texts the merged card must and must not contain. The card is held by reference,
// so it has to be one of the constants defined above the table, not a temporary.
struct CardEdit {
    const char* what;
    const std::string& card;
    std::function<void(Contact&)> edit;
    std::vector<std::string> present, absent;
};

// The first entry of a kind, by reference, so that assigning to it edits the contact. It throws if
// the card gave no entry of that kind.
Detail& first(Contact& c, DetailKind kind) { return c.details->of(kind).at(0); }

// A label of the user's own needs a group to tie X-ABLabel to its line: in the Apple card item1 is
// taken, so the phone gets item2, while the 4.0 card has no group and starts at item1. A standard
// label goes into TYPE and the X-ABLabel line is dropped. An address edit is fitted back into the
// card's parts where it can be, so "CA 94107" changes only the postal code; "Pier 39, San
// Francisco" fits none and goes whole into the street, its comma escaped.
const CardEdit k_card_edits[] = {
    {"a grouped e-mail's address",
     k_apple,
     [](Contact& c) { first(c, DetailKind::email).value = "k@mensah.example"; },
     {"item1.EMAIL;TYPE=INTERNET,pref:k@mensah.example\r\nitem1.X-ABLabel:Assistant\r\n"},
     {"kwame@"}},
    {"a grouped e-mail's own label",
     k_apple,
     [](Contact& c) { first(c, DetailKind::email).label = "Dispatcher"; },
     {"item1.EMAIL;TYPE=INTERNET,pref:kwame@mensah.example\r\nitem1.X-ABLabel:Dispatcher\r\n"},
     {"Assistant"}},
    {"a grouped e-mail's label, now a standard one",
     k_apple,
     [](Contact& c) { first(c, DetailKind::email).label = "work"; },
     {"item1.EMAIL;TYPE=WORK,INTERNET,pref:kwame@mensah.example\r\nTEL"},
     {"X-ABLabel"}},
    {"a phone's own label in 3.0",
     k_apple,
     [](Contact& c) { first(c, DetailKind::phone).label = "Night shift"; },
     {"item2.TEL;TYPE=VOICE,pref:+233 20 123 4567\r\nitem2.X-ABLabel:Night shift\r\n"},
     {"CELL"}},
    {"a phone's own label in 4.0",
     k_android,
     [](Contact& c) { first(c, DetailKind::phone).label = "Night shift"; },
     {"item1.TEL;PREF=1:+233 20 123 4567\r\nitem1.X-ABLabel:Night shift\r\n"},
     {"cell"}},
    {"the preferred phone, in 3.0",
     k_apple,
     [](Contact& c) {
         // The preference moves from one number to the other: the old line loses its pref and the
         // new one gets TYPE=HOME,PREF, as 3.0 marks it. PREF=1 is the 4.0 form and must not
         // appear.
         first(c, DetailKind::phone).preferred = false;
         c.details->of(DetailKind::phone).push_back({"home", "+233 30 222 1111", true});
     },
     {"TEL;TYPE=CELL,VOICE:+233 20 123 4567\r\nTEL;TYPE=HOME,PREF:+233 30 222 1111\r\n"},
     {"PREF=1"}},
    {"a grouped e-mail removed",
     k_apple,
     [](Contact& c) { c.details->of(DetailKind::email).clear(); },
     {"TEL;type=CELL"},
     {"item1", "kwame@"}},
    {"the company renamed",
     k_apple,
     [](Contact& c) { c.company = "Mensah Logistics"; },
     {"ORG:Mensah Logistics;Dispatch\r\n"},
     {"Freight"}},
    {"the day of an Apple birthday without a year",
     k_apple,
     [](Contact& c) { c.details->birthday = "--07-20"; },
     {"BDAY;X-APPLE-OMIT-YEAR=1604:1604-07-20\r\n"},
     {"07-19"}},
    {"a year given to an Apple birthday",
     k_apple,
     [](Contact& c) { c.details->birthday = "1980-07-19"; },
     {"BDAY:1980-07-19\r\n"},
     {"1604"}},
    {"the day of a 4.0 birthday without a year",
     k_android,
     [](Contact& c) { c.details->birthday = "--07-20"; },
     {"BDAY:--0720\r\n"},
     {"0719"}},
    {"the name, in a card without N",
     k_android,
     [](Contact& c) { c.name = "Kwame A. Mensah"; },
     {"FN:Kwame A. Mensah\r\nN:Mensah;Kwame A.;;;\r\n", "REV:20270104T091500Z\r\nEND:VCARD\r\n"},
     {}},
    {"an address's city",
     k_addressed,
     [](Contact& c) { first(c, DetailKind::address).value = "Suite 4, 1 Market St, Oakland, CA 94105, USA"; },
     {"ADR;TYPE=WORK:;Suite 4;1 Market St;Oakland;CA;94105;USA\r\n"},
     {"San Francisco"}},
    {"an address's postal code, shown with its region",
     k_addressed,
     [](Contact& c) { first(c, DetailKind::address).value = "Suite 4, 1 Market St, San Francisco, CA 94107, USA"; },
     {"ADR;TYPE=WORK:;Suite 4;1 Market St;San Francisco;CA;94107;USA\r\n"},
     {"94105"}},
    {"an address written anew",
     k_addressed,
     [](Contact& c) { first(c, DetailKind::address).value = "Pier 39, San Francisco"; },
     {"ADR;TYPE=WORK:;;Pier 39\\, San Francisco;;;;\r\n"},
     {"Market"}},
    {"the note, in a card named by its e-mail alone",
     k_nameless,
     [](Contact& c) { c.notes = "Asked for a quote"; },
     {"FN:ann@lind.example\r\nN:;ann@lind.example;;;\r\n"},
     {}},
    {"a tag, in a 3.0 card",
     k_apple,
     [](Contact& c) { c.tags = "vip"; },
     {"CATEGORIES:vip\r\nEND:VCARD", "REV:2027-01-04T09:15:00Z\r\n"},
     {"2024-11-02"}},
    {"a tag, after a 2.1 note going on at the next lines",
     k_qp_continued,
     [](Contact& c) { c.tags = "vip"; },
     {"NOTE;ENCODING=QUOTED-PRINTABLE:Gate code 4=0D=0A=\r\nring tw=C3=\r\n=A9ce\r\nCATEGORIES:vip\r\n"},
     {}},
    {"the note and a tag, after a soft break with no line after it",
     k_qp_dangling,
     [](Contact& c) {
         // Both edits add lines after FN, whose trailing "=" would join the next line to the name.
         // It is therefore expected as =3D, the same character encoded.
         c.notes = "Asked for a quote";
         c.tags = "vip";
     },
     {"FN;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:Ann Lee =3D\r\n"},
     {}},
    {"the company renamed, its units going on after a 2.1 soft break and fold",
     k_qp_units,
     [](Contact& c) { c.company = "Lee Logistics"; },
     {"ORG:Lee Logistics;Sales and Service\r\n"},
     {"Freight"}},
    {"a tag, after a value whose head only names quoted-printable",
     k_qp_named,
     [](Contact& c) { c.tags = "vip"; },
     {"FN;X-WAS=QUOTED-PRINTABLE:Ann Lee=\r\n"},
     {}},
};

// Runs each row on a freshly read contact, so no edit carries over to the next. Besides the texts
// looked for, the merged card is read back and must give the edited contact again.
TEST(SyncCard, AnEditRewritesOnlyItsOwnLinesInTheCardsVersion) {
    for (const CardEdit& e : k_card_edits) {
        Contact c = *sync::read_card(e.card);
        e.edit(c);
        const std::string merged = sync::merge_card(e.card, c, k_now);
        for (const std::string& text : e.present)
            EXPECT_NE(merged.find(text), std::string::npos) << e.what << ": " << text << "\nin\n" << merged;
        for (const std::string& text : e.absent)
            EXPECT_EQ(merged.find(text), std::string::npos) << e.what << ": " << text << "\nin\n" << merged;
        const auto back = sync::read_card(merged);
        ASSERT_TRUE(back) << e.what;
        // Compares phones, e-mails, addresses and the birthday together. A row must therefore
        // write its values in the form read_card gives, such as "--07-20" for a birthday or "CA
        // 94105" for region and postal code.
        EXPECT_EQ(*back->details, *c.details) << e.what << "\n" << merged;
        EXPECT_EQ(back->name, c.name) << e.what;
        EXPECT_EQ(back->company, c.company) << e.what;
        EXPECT_EQ(back->tags, c.tags) << e.what;
        EXPECT_EQ(back->notes, c.notes) << e.what;
    }
}

// An address held in another form of the same words (a contact's typed
// address paired with the card's) is no edit: the card's parts stay.
TEST(SyncCard, TheSamePlaceInOtherWordsKeepsTheCardsAddress) {
    Contact c = *sync::read_card(k_addressed);
    // The same words as the card's address, split by line breaks where read_card puts commas. The
    // result must equal the card byte for byte, so no REV is added either.
    first(c, DetailKind::address).value = "Suite 4\n1 Market St\nSan Francisco, CA 94105\nUSA";
    EXPECT_EQ(sync::merge_card(k_addressed, c, k_now), k_addressed);
}

// Refused are an empty text, a page that is no card, two cards in one text, and a card with
// nothing to name the contact by. A note alone gives no name, whereas an e-mail address does, as
// in k_nameless.
TEST(SyncCard, ATextThatIsNotOneCardWithANameIsReadAsNothing) {
    EXPECT_FALSE(sync::read_card(""));
    EXPECT_FALSE(sync::read_card("<html>not found</html>"));
    EXPECT_FALSE(sync::read_card(k_server_card + k_server_card));
    EXPECT_FALSE(sync::read_card("BEGIN:VCARD\r\nVERSION:4.0\r\nNOTE:x\r\nEND:VCARD\r\n"));
}

} // namespace
} // namespace crm::testing

// Writing a contact back to the server's card: what this program does not
// hold stays byte for byte, what it holds is written afresh.

#include <gtest/gtest.h>

#include "import/vcard_write.hpp"
#include "sync/card_merge.hpp"

namespace crm::testing {
namespace {

// As another client wrote it: version 3.0, LF line ends here and CR LF there,
// a folded photo, a group with an Apple label, a second ORG and an unknown property.
const std::string k_server_card = "BEGIN:VCARD\r\n"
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

// Only the card text that append_card writes, the "ours" side of a merge. An empty server card
// must give back exactly this text.
std::string ours_for(const Contact& c) {
    std::string out;
    vcard::append_card(out, c);
    return out;
}

// Starts from the server's card, so the uid and the company come along unedited and can be checked
// after the merge. The dereference and at(0) need k_server_card to stay readable and to hold a
// phone. The number sits both in the phone field and in the first phone detail, so both are set to
// the same value.
Contact edited(std::string name) {
    auto c = *sync::read_card(k_server_card);
    c.name = std::move(name);
    c.phone = "555-0199";
    c.details->of(DetailKind::phone).at(0).value = "555-0199";
    c.notes = "new note";
    return c;
}

TEST(SyncCard, WhatThisProgramDoesNotHoldStaysByteForByteInItsOrder) {
    const Contact c = edited("Ann Lind");
    // The last two arguments are the name before and the name now. They are equal here, which is
    // why the server's own N line must survive.
    const std::string merged = sync::merge_card(k_server_card, ours_for(c), "Ann Lind", c.name);
    // The third entry is one string built from adjacent literals, so the missing commas matter:
    // label, folded photo and social profile must still follow each other directly, with the lone
    // LF after the label and the fold inside the photo. The second ORG stays although the contact
    // holds a company.
    for (const char* kept : {"VERSION:3.0\r\n", "N:Lind;Ann;;;\r\n",
                             "item1.X-ABLabel:_$!<Mobile>!$_\n"
                             "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQEASABIAAD/2wBDAAYEBQYFBAYGBQYHBwYIChAKCgk\r\n"
                             " JCgUODhEQEBMSFBQTERMSFhggHBYXFxcXGxk=\r\n"
                             "X-SOCIALPROFILE;type=twitter:https://twitter.com/ann\r\n",
                             "ORG:Second Org\r\n", "BDAY:not a date\r\n"}) {
        EXPECT_NE(merged.find(kept), std::string::npos) << kept << "\nin\n" << merged;
    }
    // The phone line goes together with its group prefix, while the label of the same group stays,
    // as the list above demands.
    for (const char* gone : {"555-0100", "old note", "-//Other//Phone//EN", "item1.TEL"}) {
        EXPECT_EQ(merged.find(gone), std::string::npos) << gone << "\nin\n" << merged;
    }
    // "END:VCARD\r\n" is 11 characters long, so its last occurrence must start 11 before the end,
    // with nothing after it.
    EXPECT_EQ(merged.rfind("END:VCARD\r\n"), merged.size() - 11);
    // Read back, the card gives the contact as edited here.
    const auto back = sync::read_card(merged);
    // An assertion rather than an expectation, because the lines below dereference the result.
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, "Ann Lind");
    EXPECT_EQ(back->phone, "555-0199");
    EXPECT_EQ(back->notes, "new note");
    // The first ORG is the company; the second one, kept in the merged text, must not take its
    // place.
    EXPECT_EQ(back->company, "Lind AB");
    EXPECT_EQ(back->details->uid, "abc-123");
}

TEST(SyncCard, ARenamedContactGetsANewNAndNoCardAtAllGivesOursAsItIs) {
    const Contact c = edited("Ann Lind-Berg");
    // Old and new name differ here, so N is built again from the new one: "Ann Lind-Berg" becomes
    // family name Lind-Berg and given name Ann.
    const std::string merged = sync::merge_card(k_server_card, ours_for(c), "Ann Lind", c.name);
    EXPECT_EQ(merged.find("N:Lind;Ann;;;"), std::string::npos);
    EXPECT_NE(merged.find("N:Lind-Berg;Ann;;;\r\n"), std::string::npos) << merged;
    EXPECT_EQ(sync::merge_card("", ours_for(c), "", c.name), ours_for(c));
}

TEST(SyncCard, ATextThatIsNotOneCardWithANameIsReadAsNothing) {
    EXPECT_FALSE(sync::read_card(""));
    EXPECT_FALSE(sync::read_card("<html>not found</html>"));
    // Two complete cards in one text are refused, not read as the first of them.
    EXPECT_FALSE(sync::read_card(k_server_card + k_server_card));
    // Complete as a card, but with neither FN nor N.
    EXPECT_FALSE(sync::read_card("BEGIN:VCARD\r\nVERSION:4.0\r\nNOTE:x\r\nEND:VCARD\r\n"));
}

} // namespace
} // namespace crm::testing

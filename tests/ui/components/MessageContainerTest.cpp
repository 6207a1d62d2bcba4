/*
 * Checks message objects and the list that holds them: formatting, change events, naming,
 * ownership and the dialogs they open. A form component owns both the list and its objects, so an
 * object is reachable by name through the form and by index through the list, and the two views
 * must agree after adding, deleting and freeing. The dialog cases queue an answer in the responder
 * before each call that opens a box, because that call returns only once the box is closed.
 */
#include <gtest/gtest.h>

#include "tests/support/GuiTestApp.h"
#include "tests/ui/dialogs/DialogTestFixture.h"
#include "ui/components/MessageContainer.h"

namespace vexa::ui {
namespace {

class TForm : public Tvx_Component {
public:
    explicit TForm(TComponent* owner) : Tvx_Component(owner) {}
    QString ClassName() const override { return QStringLiteral("TForm"); }
};

TEST(MessageContainer, TextFmtFormatsOrNamesTheFaultyText) {
    auto form = TComponent::Create<TForm>();
    auto* ml = TComponent::CreateOwned<TMessageList>(*form);
    TMessageObject* mo = ml->Add(QStringLiteral("%s Einstellungen"));
    mo->SetName("MO_Caption");
    EXPECT_EQ(mo->TextFmt({"VEXA MailService"}), "VEXA MailService Einstellungen");

    mo->SetText(QStringLiteral("Anzahl %d"));
    try {
        mo->TextFmt({"keine Zahl"});
        FAIL();
    } catch (const Exception& e) {
        // Takes the expected wording from Format itself, so the test fixes only what TextFmt
        // appends: the object's name with ".Text" and the faulty text, each after an empty line.
        const std::string formatError = [] {
            try {
                Format("Anzahl %d", {"keine Zahl"});
            } catch (const std::exception& inner) {
                return std::string(inner.what());
            }
            return std::string();
        }();
        EXPECT_EQ(std::string(e.what()), formatError + "\r\n\r\nMO_Caption.Text\r\n\r\nAnzahl %d");
    }
    // The exception variants raise the text, formatted when asked.
    EXPECT_THROW(mo->RaiseExceptionFmt<EComponentError>({5}), EComponentError);
    try {
        mo->RaiseExceptionFmt({7});
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Anzahl 7");
    }
}

TEST(MessageContainer, ChangeEventOnlyForRealChangesButAlwaysOnAssign) {
    auto form = TComponent::Create<TForm>();
    auto* ml = TComponent::CreateOwned<TMessageList>(*form);
    TMessageObject* a = ml->Add(QStringLiteral("gleich"));
    TMessageObject* b = ml->Add(QStringLiteral("gleich"));
    b->SetTitle(QStringLiteral("Titel B"));
    int changes = 0;
    a->OnChange = [&](TMessageObject&) { ++changes; };
    // The text is already the same, so no event may come. Assign below raises one although the
    // texts are equal as well.
    a->SetText(QStringLiteral("gleich"));
    EXPECT_EQ(changes, 0);
    a->Assign(*b);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(a->Title(), "");  // Assign copies the text only
    a->SetTitle(QStringLiteral("neu"));
    EXPECT_EQ(changes, 2);
    ml->SetItem(1, *a);
    EXPECT_EQ(b->Text(), "gleich");
    // The list holds two objects, so 0 and 1 are the valid indexes and 2 is the first one beyond
    // the end.
    EXPECT_THROW(ml->GetItem(2), EArgumentOutOfRangeException);
    EXPECT_THROW(ml->GetItem(-1), EArgumentOutOfRangeException);
}

TEST(MessageContainer, AddNamesWithTheLowestFreeNumberAndDeleteFrees) {
    auto form = TComponent::Create<TForm>();
    auto* ml = TComponent::CreateOwned<TMessageList>(*form);
    ml->Add(QStringLiteral("eins"));
    ml->Add(QStringLiteral("zwei"));
    ml->Add(QStringLiteral("drei"));
    // Removes "zwei", which was named MessageObject2. Its number becomes the lowest free one, and
    // the next Add takes it instead of 4.
    ml->Delete(ml->GetItem(1));
    EXPECT_EQ(ml->Count(), 2);
    EXPECT_EQ(form->FindComponent("MessageObject2"), nullptr);
    TMessageObject* again = ml->Add(QStringLiteral("neu"));
    EXPECT_EQ(again->Name(), "MessageObject2");
    EXPECT_EQ(again->Owner(), form.get());
    EXPECT_EQ(again->MessageList(), ml);
    EXPECT_TRUE(again->HasParent());

    // An object of no list is left alone by Delete.
    auto* stray = TComponent::CreateOwned<TMessageObject>(*form);
    stray->SetName("MO_Stray");
    ml->Delete(stray);
    EXPECT_EQ(form->FindComponent(stray->Name()), stray);
    // Giving the object a parent list enters it at the end: "eins", "drei" and "neu" hold 0 to 2,
    // so it gets index 3.
    stray->SetParentComponent(ml);
    EXPECT_EQ(ml->IndexOf(stray), 3);

    // Freeing an object takes it out of its list.
    TComponent::Free(again);
    // "eins", "drei" and the stray object remain.
    EXPECT_EQ(ml->Count(), 3);
    EXPECT_EQ(ml->IndexOf(again), -1);
}

TEST(MessageContainer, DestroyingTheFormFreesEveryObjectOnce) {
    auto form = TComponent::Create<TForm>();
    auto* ml = TComponent::CreateOwned<TMessageList>(*form);
    for (int i = 0; i < 5; ++i) ml->Add(QString::number(i));
    // The form owns the list as well as its five objects, so its destruction has to take all of
    // them apart without either side freeing or touching what the other has already freed.
    form.reset();  // under the sanitizers a double free or a stale list would show here
    SUCCEED();
}

class MessageObjectDialogs : public test::DialogTest {};

TEST_F(MessageObjectDialogs, ShowsTitleAsInstructionAndTextAsContent) {
    auto form = TComponent::Create<TForm>();
    auto* ml = TComponent::CreateOwned<TMessageList>(*form);
    TMessageObject* mo = ml->Add(QStringLiteral("Verbindung %s ist gesperrt."));
    mo->SetTitle(QStringLiteral("Konflikt"));
    responder->then(test::DialogResponder::Click(mrOk));
    EXPECT_EQ(mo->MessageDlgFmt({"Mandant 1"}, mtWarning, {mbOK}, 0), mrOk);
    EXPECT_EQ(responder->Seen().back().title, "Konflikt");
    EXPECT_EQ(responder->Seen().back().content, "Verbindung Mandant 1 ist gesperrt.");

    // A faulty format shows nothing.
    mo->SetText(QStringLiteral("%d"));
    // The text is formatted before a box is opened. No answer is queued here, so a box that did
    // appear would be reported as unexpected, and the count of seen dialogs stays at 1.
    EXPECT_THROW(mo->MessageDlgFmt({"x"}, mtWarning, {mbOK}, 0), Exception);
    EXPECT_EQ(responder->Seen().size(), 1u);

    // An empty text still opens the box, with empty content and a single OK button.
    mo->SetText(QString());
    responder->then(test::DialogResponder::Click(mrOk));
    mo->ShowMessage();
    EXPECT_EQ(responder->Seen().back().content, "");
    EXPECT_EQ(responder->Seen().back().buttons, QStringList{"OK"});
}

}  // namespace
}  // namespace vexa::ui

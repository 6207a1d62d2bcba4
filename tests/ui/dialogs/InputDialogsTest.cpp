/*
 * Checks the dialogs that bring back a value: the text prompt, the folder picker and the question
 * before overwriting a file. Each test queues the answer first, since the call blocks in its modal
 * loop, then compares the return value, the caller's variable and what the responder recorded.
 * Folder memory also passes through the registry key of the stored answers, and the file cases
 * work on real files in a temporary folder.
 */
#include <QDir>
#include <QLineEdit>

#include "tests/support/TempDir.h"
#include "tests/ui/dialogs/DialogTestFixture.h"

namespace vexa::test {
namespace {

using namespace ui;

TEST_F(DialogTest, InputQueryReturnsTheTypedTextOnOk) {
    // Snapshot takes its picture before handing over to Type, so the image shows the preset text.
    responder->then(DialogResponder::Snapshot(QStringLiteral("input-query"),
                                              DialogResponder::Type(QStringLiteral("Mandant Süd"), true)));
    QString value = QStringLiteral("Mandant 1");
    EXPECT_TRUE(Tvx_Dialogs::InputQuery(QStringLiteral("Verbindung umbenennen"), QStringLiteral("Neuer Name:"), value));
    EXPECT_EQ(value, "Mandant Süd");
    const SeenDialog& seen = responder->Seen().back();
    EXPECT_EQ(seen.kind, "input");
    EXPECT_EQ(seen.caption, "Verbindung umbenennen");
    EXPECT_EQ(seen.prompt, "Neuer Name:");
    // The dialog is recorded before the action types into it, so this is the preset and not the
    // new name.
    EXPECT_EQ(seen.editText, "Mandant 1");
    EXPECT_EQ(seen.editMaxLength, 255);
}

TEST_F(DialogTest, InputQueryKeeps255CharactersAndCancelLeavesTheValue) {
    // 300 characters are typed and the edit's limit of 255 cuts the rest; the call still counts as
    // confirmed.
    responder->then(DialogResponder::Type(QString(300, QChar(u'a')), true));
    QString value;
    EXPECT_TRUE(Tvx_Dialogs::InputQuery(QStringLiteral("Lang"), QStringLiteral("Text:"), value));
    EXPECT_EQ(value.size(), 255);

    value = QStringLiteral("bleibt");
    responder->then(DialogResponder::Type(QStringLiteral("anders"), false));
    EXPECT_FALSE(Tvx_Dialogs::InputQuery(QStringLiteral("Abbruch"), QStringLiteral("Text:"), value));
    EXPECT_EQ(value, "bleibt");
    // Esc has to act like the cancel button: false, and the caller's text untouched.
    responder->then(DialogResponder::Escape());
    EXPECT_FALSE(Tvx_Dialogs::InputQuery(QStringLiteral("Schließen"), QStringLiteral("Text:"), value));
    EXPECT_EQ(value, "bleibt");
}

TEST_F(DialogTest, SelectDirectoryEndsInSlashAndRemembersExistingFolders) {
    // The fixture starts without a key for stored answers; the remembered folder needs one.
    registerAnswers();
    TempDir dir("vexa-select");
    const QString exportDir = QString::fromStdString((dir / "export").string());
    QDir().mkpath(exportDir);
    const QString purpose = QStringLiteral("ExportFolder");

    responder->then(DialogResponder::PickFolder(exportDir));
    QString chosen;
    ASSERT_TRUE(Tvx_Dialogs::SelectDirectory(chosen, purpose, QStringLiteral("Exportordner wählen")));
    EXPECT_EQ(chosen, exportDir + "/");
    EXPECT_EQ(responder->Seen().back().caption, "Exportordner wählen");
    EXPECT_EQ(responder->Seen().back().buttons, QStringList{"Auswählen"});
    // The folder is stored under the purpose as value name, with the same closing slash the caller
    // gets.
    EXPECT_EQ(QString::fromStdString(answersKey()->ReadString(purpose.toStdString())), exportDir + "/");

    // The next call without a folder starts in the remembered one ...
    responder->then(DialogResponder::PickFolder(QString()));
    QString none;
    EXPECT_FALSE(Tvx_Dialogs::SelectDirectory(none, purpose, QStringLiteral("Wieder")));
    // For the folder picker, content holds the folder it starts in. cleanPath takes off the
    // closing slash, so both sides compare alike.
    EXPECT_EQ(responder->Seen().back().content, QDir::cleanPath(exportDir));
    EXPECT_EQ(none, "");

    // ... a given folder wins over the remembered one ...
    const QString other = QString::fromStdString(dir.path().string());
    responder->then(DialogResponder::PickFolder(QString()));
    QString given = other;
    EXPECT_FALSE(Tvx_Dialogs::SelectDirectory(given, purpose, QStringLiteral("Gegeben")));
    EXPECT_EQ(responder->Seen().back().content, QDir::cleanPath(other));

    // ... and a remembered folder that is gone is ignored.
    QDir(exportDir).removeRecursively();
    responder->then(DialogResponder::PickFolder(QString()));
    QString gone;
    EXPECT_FALSE(Tvx_Dialogs::SelectDirectory(gone, purpose, QStringLiteral("Weg")));
    // Checks just that the picker doesn't start in the deleted folder; where it starts instead is
    // left open.
    EXPECT_NE(responder->Seen().back().content, QDir::cleanPath(exportDir));
}

TEST_F(DialogTest, OverwriteQuestionOnlyForExistingFiles) {
    TempDir dir("vexa-overwrite");
    const QString missing = QString::fromStdString((dir / "fehlt.xml").string());
    // A missing file is free to write: true at once, without opening a dialog.
    EXPECT_TRUE(Tvx_Dialogs::FileOverWriteQuestionWhenExists(missing));
    EXPECT_TRUE(responder->Seen().empty());

    writeFile(dir / "da.xml", "<x/>");
    const QString existing = QString::fromStdString((dir / "da.xml").string());
    responder->then(DialogResponder::Click(mrNo));
    // The return value means "may be written", so No gives false.
    EXPECT_FALSE(Tvx_Dialogs::FileOverWriteQuestionWhenExists(existing));
    // The reference points into the responder's vector, so use it before the next dialog is
    // recorded.
    const SeenDialog& seen = responder->Seen().back();
    EXPECT_EQ(seen.title, "Überschreiben?");
    EXPECT_EQ(seen.content, "Die Datei \"da.xml\" ist bereits vorhanden.\nSoll die Datei überschrieben werden?");
    EXPECT_EQ(seen.defaultButton, "&Yes");
    EXPECT_EQ(seen.icon, "custom");

    // A dangling symbolic link counts as the file itself.
    std::filesystem::create_symlink(dir / "nirgends", dir / "link.xml");
    responder->then(DialogResponder::Click(mrYes));
    // A check that follows the link would find nothing and skip the question; the queued answer
    // would then stay pending and fail the test.
    EXPECT_TRUE(Tvx_Dialogs::FileOverWriteQuestionWhenExists(QString::fromStdString((dir / "link.xml").string())));
    // The two are da.xml and link.xml; the missing file added none.
    EXPECT_EQ(responder->Seen().size(), 2u);
}

}  // namespace
}  // namespace vexa::test

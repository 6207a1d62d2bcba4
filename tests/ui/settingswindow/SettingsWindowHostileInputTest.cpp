// Paths and texts of a user's or a file's choosing that no ordinary connection file or
// name would hold: FIFOs, folders and devices where a file belongs, a GUID of two
// megabytes, names with line breaks or of a megabyte. Each gives its box at once or
// shows on one line, and the window stays.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "mailservice/settings/CommonSettingsFactory.h"
#include "mailservice/settings/ConnectionsList.h"
#include "platform/service/FileDescriptor.h"
#include "tests/support/GuiTestApp.h"
#include "tests/support/Sandbox.h"
#include "tests/ui/dialogs/DialogResponder.h"
#include "tests/ui/settingswindow/SeededConnections.h"
#include "ui/dialogs/BoundedText.h"
#include "ui/dialogs/DialogHistory.h"
#include "ui/dialogs/DialogTypes.h"
#include "ui/dialogs/Dialogs.h"
#include "ui/settingswindow/ConnectionCaption.h"
#include "ui/settingswindow/SettingsWindow.h"

using namespace vexa;
using namespace std::chrono_literals;
using vexa::test::DialogResponder;
using Clock = std::chrono::steady_clock;

namespace {

long long Ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

class SettingsWindowHostileInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        vexa::test::GuiApp();
        responder = std::make_unique<DialogResponder>();
    }
    void TearDown() override {
        if (window) window->close();
        window.reset();
        EXPECT_EQ(responder->Pending(), 0) << "scripted dialogs that never opened";
        responder.reset();
    }
    void Open() {
        window = std::make_unique<TVexa_MailService_Settings>();
        window->show();
    }
    // Runs the import (or export) of aPath and answers the box it gives; how long after
    // the start the box opened (a large value: none opened).
    Clock::duration BoxFor(bool aImport, const std::string& aPath, const std::string& aPng) {
        window->ImportFileName = [aPath] { return QString::fromStdString(aPath); };
        window->ExportFileName = [aPath] { return QString::fromStdString(aPath); };
        const std::size_t before = responder->Seen().size();
        Clock::duration after = 24h;
        const Clock::time_point start = Clock::now();
        responder->then([&after, start, aPng](QDialog& dialog, vexa::test::SeenDialog& seen) {
            after = Clock::now() - start;
            vexa::test::SaveWidgetPng(dialog, aPng);
            DialogResponder::Click(ui::mrOk)(dialog, seen);
        });
        (aImport ? window->ActionImport() : window->ActionExport()).trigger();
        EXPECT_EQ(responder->Seen().size(), before + 1) << aPath;
        return after;
    }

    vexa::test::Sandbox sandbox;
    std::unique_ptr<DialogResponder> responder;
    std::unique_ptr<TVexa_MailService_Settings> window;
};

// Import and export of a FIFO, a folder and a device: a box that names what the path is,
// as soon as a malformed file's box, and the window stays as it was. Nothing is written
// into the FIFO, though a reader waits on it. A link to a regular file is taken.
TEST_F(SettingsWindowHostileInputTest, FifoFolderAndDevicePathsGiveABoxAtOnce) {
    vexa::test::SeedConnections({"Alpha", "Beta"});
    Open();
    const std::string fifo = (sandbox.root() / "pipe.vxi").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = (sandbox.root() / "folder.vxi").string();
    std::filesystem::create_directory(folder);
    const std::string malformed = (sandbox.root() / "malformed.vxi").string();
    std::ofstream(malformed) << "<kein";
    // Whoever reads the FIFO: an export into it would arrive here.
    const platform::FileDescriptor reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader.valid());
    // Should an import wait on the FIFO after all, a writer that comes and goes ends the
    // wait, so that the test fails rather than hangs.
    std::atomic<bool> done{false};
    std::thread unblock([&] {
        const Clock::time_point until = Clock::now() + 5s;
        while (!done.load() && Clock::now() < until) std::this_thread::sleep_for(20ms);
        if (done.load()) return;
        const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (w >= 0) ::close(w);
    });
    struct Done {
        std::atomic<bool>& done;
        std::thread& thread;
        ~Done() {
            done = true;
            thread.join();
        }
    } joined{done, unblock};

    // A box of the same kind, timed on this machine as it is loaded now.
    const Clock::duration baseline = BoxFor(true, malformed, "settings-window-import-malformed");
    const Clock::duration bound = std::max<Clock::duration>(1s, 10 * baseline);
    struct Case {
        bool import;
        std::string path;
        const char* named;
        const char* png;
    };
    const Case cases[] = {
        {true, fifo, "It is a named pipe (FIFO), not a regular file.", "settings-window-import-fifo"},
        {true, folder, "It is a folder, not a regular file.", "settings-window-import-folder"},
        {true, "/dev/zero", "It is a character device, not a regular file.", "settings-window-import-device"},
        {false, fifo, "It is a named pipe (FIFO), not a regular file.", "settings-window-export-fifo"},
        {false, folder, "It is a folder, not a regular file.", "settings-window-export-folder"},
        {false, "/dev/null", "It is a character device, not a regular file.", "settings-window-export-device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.import ? "import " : "export ") + c.path);
        const Clock::duration after = BoxFor(c.import, c.path, c.png);
        EXPECT_LT(after, bound) << Ms(after) << " ms; a malformed file's box " << Ms(baseline) << " ms";
        ASSERT_FALSE(responder->Seen().empty());
        const vexa::test::SeenDialog& box = responder->Seen().back();
        EXPECT_EQ(box.icon, QStringLiteral("error"));
        EXPECT_EQ(box.owner, window->objectName());
        EXPECT_EQ(box.content, QString::fromStdString(std::string(c.import ? "Cannot open file \"" : "Cannot create file \"") +
                                                      c.path + "\". " + c.named));
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->Connections().count(), 2);
        EXPECT_NE(window->InspectedConnection(), nullptr);
    }
    // Through a link a regular file is taken: the export writes the file linked to, and
    // the import reads it (and finds its connection there already).
    const std::filesystem::path target = sandbox.root() / "target.vxi";
    const std::filesystem::path link = sandbox.root() / "link.vxi";
    std::ofstream(target) << "";
    std::filesystem::create_symlink(target, link);
    window->ExportFileName = [&link] { return QString::fromStdString(link.string()); };
    window->ActionExport().trigger();
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_GT(std::filesystem::file_size(target), 0u);
    BoxFor(true, link.string(), "settings-window-import-link");
    EXPECT_TRUE(responder->Seen().back().content.startsWith(QStringLiteral("A connection with GUID {")))
        << responder->Seen().back().content.toStdString();

    char byte = 0;
    // Nothing to read: no writer (0) or none that wrote (-1).
    EXPECT_LE(::read(reader.get(), &byte, 1), 0) << "the export wrote into the FIFO";
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

// A connection file whose GUID holds two megabytes of words: the error quotes it, and
// its box opens at once with a bounded part of it; nothing is added.
TEST_F(SettingsWindowHostileInputTest, AnImportWithAHugeGuidShowsItsBoxAtOnce) {
    vexa::test::SeedConnections({"Alpha"});
    Open();
    const std::string file = (sandbox.root() / "huge.vxi").string();
    window->ExportFileName = [&file] { return QString::fromStdString(file); };
    window->DoConnectionExport();
    std::string document;
    {
        std::ifstream in(file, std::ios::binary);
        document.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::string huge;
    huge.reserve(2100000);
    for (int i = 0; i < 700000; ++i) huge += "ab ";
    const std::size_t open = document.find("<vmsd:guid>");
    const std::size_t close = document.find("</vmsd:guid>");
    ASSERT_NE(open, std::string::npos);
    ASSERT_NE(close, std::string::npos);
    document.replace(open + 11, close - open - 11, huge);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << document;

    // A box of the window with as much text as a box lays out, timed on this machine as
    // it is loaded now (right before the import and again at the end): the import of the
    // huge GUID costs no more than that.
    const auto referenceBox = [&] {
        Clock::duration took{};
        const Clock::time_point start = Clock::now();
        responder->then([&](QDialog& dialog, vexa::test::SeenDialog& seen) {
            took = Clock::now() - start;
            DialogResponder::Click(ui::mrOk)(dialog, seen);
        });
        ui::Tvx_Dialogs::ShowError(window.get(),
                                   QStringLiteral("ab ").repeated(static_cast<qsizetype>(ui::kShownTextBytes / 3)));
        return took;
    };
    const Clock::duration baseline = referenceBox();
    const Clock::duration after = BoxFor(true, file, "settings-window-import-huge-guid");
    const vexa::test::SeenDialog& box = responder->Seen().back();
    EXPECT_EQ(box.icon, QStringLiteral("error"));
    EXPECT_TRUE(box.content.contains(QStringLiteral("ab ab ab"))) << box.content.left(200).toStdString();
    EXPECT_LE(static_cast<std::size_t>(box.content.toUtf8().size()), ui::kShownTextBytes + 3);
    // The history keeps the message as it was raised.
    EXPECT_GE(ui::THistorie::Instance().Item(0).Content.size(), box.content.size());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->Connections().count(), 1);
    const Clock::duration baselineAfter = referenceBox();
    EXPECT_LT(after, std::max<Clock::duration>(2s, 5 * std::max(baseline, baselineAfter)))
        << Ms(after) << " ms; a box of 64 KiB " << Ms(baseline) << " and " << Ms(baselineAfter) << " ms";
}

// Names with a line break, with other control characters and of a megabyte are listed
// on one line, the long one cut with "…"; the window answers as quickly as with plain
// names, and what is stored stays as it was.
TEST_F(SettingsWindowHostileInputTest, NamesAreListedOnOneLine) {
    const std::string megabyte(1 << 20, 'n');
    const std::string twoLines = "Zeile1\nZeile2";
    const std::string controls = std::string("Tab\tCR\rBell\x07") + "\xE2\x80\xA8" + "Ende";  // U+2028 too
    const auto keys = vexa::test::SeedConnections({"Alpha", twoLines.c_str(), controls.c_str(), megabyte.c_str()});
    Open();
    auto& combo = window->Connections();
    ASSERT_EQ(combo.count(), 4);
    const int lines = combo.findText(QStringLiteral("Zeile1 Zeile2"));
    EXPECT_GE(lines, 0);
    EXPECT_GE(combo.findText(QStringLiteral("Tab CR Bell  Ende")), 0);
    const int alpha = combo.findText(QStringLiteral("Alpha"));
    ASSERT_GE(alpha, 0);
    const int cut = combo.findText(QStringLiteral("nnnn"), Qt::MatchStartsWith);
    ASSERT_GE(cut, 0);
    EXPECT_EQ(combo.itemText(cut).size(), kConnectionCaptionChars);
    EXPECT_TRUE(combo.itemText(cut).endsWith(QChar(u'\u2026')));

    const auto choose = [&](int index) {
        const Clock::time_point start = Clock::now();
        combo.setCurrentIndex(index);
        emit combo.activated(index);
        window->repaint();
        return Clock::now() - start;
    };
    // The inspector shows the name alike.
    const auto shownName = [&] { return window->ConnectionInspector().DisplayText({"ConnectionName"}); };
    choose(lines);
    EXPECT_EQ(shownName(), QStringLiteral("Zeile1 Zeile2"));
    vexa::test::SaveWidgetPng(*window, "settings-window-name-with-line-break");
    const Clock::duration plain = choose(alpha);
    const Clock::duration huge = choose(cut);
    EXPECT_LE(shownName().size(), 1024);
    EXPECT_TRUE(shownName().endsWith(QChar(u'\u2026')));
    vexa::test::SaveWidgetPng(*window, "settings-window-megabyte-name");
    // Against a plain name chosen right before and right after (the same load).
    const Clock::duration plainAfter = choose(alpha);
    EXPECT_LT(huge, std::max<Clock::duration>(1s, 20 * std::max(plain, plainAfter)))
        << Ms(huge) << " ms; a plain name " << Ms(plain) << " and " << Ms(plainAfter) << " ms";
    // A name typed in the inspector shows in the list the same way.
    ASSERT_TRUE(window->ConnectionInspector().EditRow({"ConnectionName"}, "Neu\nName"));
    EXPECT_EQ(combo.itemText(alpha), QStringLiteral("Neu Name"));
    window->close();
    window.reset();
    const auto settings = MailService_Common_Settings(true);
    TConnectionsList& stored = settings->GetConnections();
    EXPECT_EQ(stored.ItemByGUID(keys.at(twoLines))->GetConnectionName(), twoLines);
    EXPECT_EQ(stored.ItemByGUID(keys.at(megabyte))->GetConnectionName(), megabyte);
    EXPECT_EQ(stored.ItemByGUID(keys.at("Alpha"))->GetConnectionName(), "Neu\nName");
}

}  // namespace

namespace {

// Opens the in-place editor of the row with F2 and confirms it with Enter, as a user
// would; the text the editor held.
QString ConfirmUnchanged(ui::TPropertyInspector& aInspector, const QStringList& aPath) {
    QTreeWidgetItem* row = aInspector.Row(aPath);
    if (row == nullptr) return {};
    aInspector.setCurrentItem(row, 1);
    QTest::keyClick(&aInspector, Qt::Key_F2);
    QLineEdit* edit = nullptr;  // a closed editor may linger until deleted later
    for (QLineEdit* candidate : aInspector.findChildren<QLineEdit*>())
        if (candidate->isVisible()) edit = candidate;
    if (edit == nullptr) return {};
    const QString held = edit->text();
    QTest::keyClick(edit, Qt::Key_Return);
    return held;
}

}  // namespace

// A value opened in its editor and confirmed unchanged stays as it was: one longer than
// the line editor's own limit is neither cut nor written back.
TEST_F(SettingsWindowHostileInputTest, AValueConfirmedUnchangedStaysWhole) {
    const std::string name(40000, 'n');
    const auto keys = vexa::test::SeedConnections({name.c_str()});
    Open();
    EXPECT_EQ(ConfirmUnchanged(window->ConnectionInspector(), {"ConnectionName"}).size(), 40000);
    window->close();
    window.reset();
    const std::string stored =
        MailService_Common_Settings(true)->GetConnections().ItemByGUID(keys.at(name))->GetConnectionName();
    EXPECT_EQ(stored.size(), name.size());
    EXPECT_TRUE(stored == name);
}

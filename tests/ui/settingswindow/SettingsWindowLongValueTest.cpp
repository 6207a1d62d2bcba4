// Values of a megabyte and of 15 MiB in a connection's name and password, edited by the
// keyboard and the mouse as a user would: the window keeps answering as it does with a
// short value, the value is kept whole (or replaced whole), the elided form is never
// stored and the password never shows.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <time.h>

#include <chrono>
#include <functional>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "mailservice/settings/CommonSettingsFactory.h"
#include "mailservice/settings/ConnectionsList.h"
#include "tests/support/GuiTestApp.h"
#include "tests/support/Sandbox.h"
#include "ui/inspector/InspectorLineEdit.h"
#include "ui/settingswindow/ConnectionCaption.h"
#include "ui/settingswindow/SettingsWindow.h"

using namespace vexa;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

long long Ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// Processor time of the calling thread: what the GUI thread spent, however loaded the
// machine is.
Clock::duration ThreadCpu() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// A timer on the GUI thread meant to fire every 20 ms: the longest it had to wait, and
// the processor time the thread spent meanwhile.
class Pulse {
public:
    Pulse() : last_(Clock::now()), cpu_(ThreadCpu()) {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const Clock::time_point now = Clock::now();
            longest_ = std::max(longest_, now - last_);
            last_ = now;
        });
        timer_.start();
    }
    Clock::duration LongestGap() const { return std::max(longest_, Clock::now() - last_); }
    Clock::duration Cpu() const { return ThreadCpu() - cpu_; }

private:
    QTimer timer_;
    Clock::time_point last_;
    Clock::duration longest_{};
    Clock::duration cpu_;
};

enum class Action { F2Enter, F2Esc, TypeLetter, EditInsideElided };

struct ActionCase {
    Action action;
    const char* name;
};

// The steps that one window takes on every row, and the value each row holds after
// them (empty: the value as it was).
struct WindowCase {
    std::vector<ActionCase> actions;
    std::string result;
};

void PrintTo(const WindowCase& aCase, std::ostream* os) { *os << aCase.actions.front().name; }

const WindowCase Windows[] = {
    {{{Action::F2Enter, "F2 then Enter"}, {Action::F2Esc, "F2 then Esc"}}, {}},
    {{{Action::TypeLetter, "a letter typed on the row, then Enter"}}, "x"},
    {{{Action::EditInsideElided, "F2, a click inside, a letter, then Enter"}}, "y"},
};

struct Field {
    QStringList path;
    TConnectionInspectObject::TConObjChangedValue bit;
    bool password;
};

const Field Fields[] = {
    {{"ConnectionName"}, TConnectionInspectObject::cvName, false},
    {{"Database", "Password"}, TConnectionInspectObject::cvPassword, true},
};

// A value of that many bytes, none of them a star, a blank or the letters typed.
std::string Filled(std::size_t aBytes, const std::string& aPattern) {
    std::string value;
    value.reserve(aBytes);
    while (value.size() < aBytes) value += aPattern;
    value.resize(aBytes);
    return value;
}

struct Connection {
    std::string label;
    std::string name;
    std::string password;
    std::string key;
};

class SettingsWindowLongValueTest : public ::testing::TestWithParam<WindowCase> {
protected:
    void SetUp() override {
        vexa::test::GuiApp();
        // The short one is the reference: the same steps on it, in the same window, right
        // before, under the same load.
        connections = {{"kurz", "Kurz", "Kennwort", {}},
                       {"1 MB", Filled(1000000, "Name1MB-"), Filled(1000000, "Kennwort1MB-"), {}},
                       {"15 MiB", Filled(15u << 20, "Name15MiB-"), Filled(15u << 20, "Kennwort15MiB-"), {}}};
        const auto settings = MailService_Common_Settings(false);
        for (Connection& c : connections) {
            const IConnectionItemPtr item = settings->GetConnections().AddItem(std::string());
            item->SetConnectionName(c.name);
            item->SetPassword(c.password);
            c.key = item->GetConnectionKey();
        }
        settings->Save();
    }
    // Shows the connection as the user's choice in the combo would.
    static void Choose(TVexa_MailService_Settings& aWindow, const Connection& aConnection) {
        auto& combo = aWindow.Connections();
        const int index = combo.findText(ConnectionCaption(aConnection.name));
        ASSERT_GE(index, 0) << aConnection.label;
        combo.setCurrentIndex(index);
        emit combo.activated(index);
        ASSERT_NE(aWindow.InspectedConnection(), nullptr);
        ASSERT_EQ(aWindow.InspectedConnection()->GetConnectionKey(), aConnection.key);
    }

    vexa::test::Sandbox sandbox;
    std::vector<Connection> connections;
};

// The editor open on the inspector, if any (a closed one may linger until deleted later).
QLineEdit* OpenEditor(ui::TPropertyInspector& aInspector) {
    for (auto* edit : aInspector.findChildren<QLineEdit*>())
        if (edit->isVisible()) return edit;
    return nullptr;
}

// Lets the window run a while (the cursor blinks, the timer fires) and paints it whole.
void Settle(QWidget& aWindow) {
    QTest::qWait(80);
    for (int i = 0; i < 2; ++i) aWindow.grab();
    QTest::qWait(80);
}

struct Took {
    Clock::duration gap;
    Clock::duration cpu;
};

}  // namespace

// One window per case, each a test of its own: loading and saving values of 15 MiB takes
// the settings seconds.
TEST_P(SettingsWindowLongValueTest, LongValuesEditAsQuicklyAsShortOnesAndStayWhole) {
    bool pictured[2] = {false, false};
    const WindowCase& steps = GetParam();
    {
        auto window = std::make_unique<TVexa_MailService_Settings>();
        window->ShowError = [](const QString& m) { ADD_FAILURE() << m.left(200).toStdString(); };
        window->show();
        ui::TPropertyInspector& inspector = window->ConnectionInspector();
        for (const ActionCase& step : steps.actions) {
            SCOPED_TRACE(step.name);
            Took reference[2]{};
            for (const Connection& c : connections) {
                Choose(*window, c);
                const bool isReference = &c == &connections.front();
                for (std::size_t f = 0; f < std::size(Fields); ++f) {
                    const Field& field = Fields[f];
                    SCOPED_TRACE(c.label + " " + field.path.join('/').toStdString());
                    const std::string& original = field.password ? c.password : c.name;
                    QTreeWidgetItem* row = inspector.Row(field.path);
                    ASSERT_NE(row, nullptr);
                    inspector.setFocus();
                    inspector.setCurrentItem(row, 1);
                    Pulse pulse;
                    QTest::keyClick(&inspector, step.action == Action::TypeLetter ? Qt::Key_X : Qt::Key_F2);
                    QLineEdit* edit = OpenEditor(inspector);
                    ASSERT_NE(edit, nullptr);
                    Settle(*window);
                    const auto* inspectorEdit = qobject_cast<ui::TInspectorLineEdit*>(edit);
                    const bool elided = inspectorEdit && inspectorEdit->Elided();
                    EXPECT_EQ(elided, original.size() > 1000 && step.action != Action::TypeLetter);
                    if (field.password) {
                        // Only the mask shows, never a character of the password (nor of
                        // the letter typed in its place).
                        for (const QChar ch : edit->displayText())
                            EXPECT_FALSE(ch.isLetterOrNumber()) << edit->displayText().left(40).toStdString();
                        for (const QChar ch : inspector.DisplayText(field.path))
                            EXPECT_TRUE(ch == u'*' || ch == u'\u2026')
                                << inspector.DisplayText(field.path).left(40).toStdString();
                    } else if (elided) {
                        EXPECT_TRUE(QString::fromStdString(original).startsWith(edit->text().chopped(1)));
                        EXPECT_TRUE(edit->text().endsWith(QChar(u'\u2026')));
                    }
                    if (elided && !pictured[f]) {
                        pictured[f] = true;
                        vexa::test::SaveWidgetPng(*window, std::string("settings-window-elided-") +
                                                               (field.password ? "password" : "name"));
                    }
                    if (step.action == Action::EditInsideElided) {
                        QTest::mouseClick(edit, Qt::LeftButton, {}, edit->rect().center());
                        QTest::keyClick(edit, Qt::Key_Left);
                        QTest::keyClick(edit, Qt::Key_Y);
                        Settle(*window);
                    }
                    QTest::keyClick(edit, step.action == Action::F2Esc ? Qt::Key_Escape : Qt::Key_Return);
                    Settle(*window);
                    EXPECT_EQ(OpenEditor(inspector), nullptr) << "the editor stays open";
                    const Took took{pulse.LongestGap(), pulse.Cpu()};
                    if (isReference) {
                        reference[f] = took;
                    } else {
                        // A few seconds, or ten times what the short value took. The floors
                        // are a plain build's: AddressSanitizer makes the long value's few
                        // linear passes about three times dearer.
#ifdef __SANITIZE_ADDRESS__
                        constexpr int kSlower = 3;
#else
                        constexpr int kSlower = 1;
#endif
                        // A value of 15 MiB costs a few linear passes of its own (up to half
                        // a second quiet, twice that beside other work): its floors are twice
                        // the megabyte's, far below the old editor's 30 s and more there.
                        const int kFloors = kSlower * (original.size() > (2u << 20) ? 2 : 1);
                        const Took& ref = reference[f];
                        EXPECT_LT(took.gap, std::max<Clock::duration>(kFloors * 3s, 10 * ref.gap))
                            << "timer waited " << Ms(took.gap) << " ms; with the short value " << Ms(ref.gap) << " ms";
                        EXPECT_LT(took.cpu, std::max<Clock::duration>(kFloors * 1s, 10 * ref.cpu))
                            << "GUI thread busy " << Ms(took.cpu) << " ms; with the short value " << Ms(ref.cpu)
                            << " ms";
                    }
                    // A click inside a short value puts the letter where it fell.
                    if (isReference && step.action == Action::EditInsideElided) continue;
                    const std::string expected = steps.result.empty() ? original : steps.result;
                    const TConnectionInspectObject& held = *window->InspectedConnection();
                    const std::string now = field.password ? held.GetPassword() : held.GetConnectionName();
                    EXPECT_EQ(now.size(), expected.size());
                    EXPECT_TRUE(now == expected);
                    // A value left as it was is not written back.
                    EXPECT_EQ(held.IsChanged(field.bit), !steps.result.empty());
                }
            }
        }
        window->close();
        window.reset();
        const auto settings = MailService_Common_Settings(true);
        for (const Connection& c : connections) {
            if (&c == &connections.front() && steps.result == "y") continue;
            const IConnectionItemPtr stored = settings->GetConnections().ItemByGUID(c.key);
            const std::string& name = steps.result.empty() ? c.name : steps.result;
            const std::string& password = steps.result.empty() ? c.password : steps.result;
            EXPECT_TRUE(stored->GetConnectionName() == name) << c.label << ": " << stored->GetConnectionName().size();
            EXPECT_TRUE(stored->GetPassword() == password) << c.label << ": " << stored->GetPassword().size();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, SettingsWindowLongValueTest, ::testing::ValuesIn(Windows),
                         [](const ::testing::TestParamInfo<WindowCase>& info) {
                             return info.param.result.empty() ? std::string("LeftAsItWas")
                                                              : "ReplacedBy_" + info.param.result;
                         });

namespace {

// What a step of the clipboard table reaches: the inspector, and the editor the row opens.
struct ClipboardSteps {
    ui::TPropertyInspector& inspector;
    QStringList row;
    int beeps = 0;
    ui::TInspectorLineEdit* edit = nullptr;

    // F2 on the row, as the user opens its editor; the editor's beeps are counted.
    ui::TInspectorLineEdit& Open() {
        QTest::keyClick(&inspector, Qt::Key_F2);
        edit = qobject_cast<ui::TInspectorLineEdit*>(OpenEditor(inspector));
        if (!edit) throw std::runtime_error("no editor opened");
        edit->Beep = [this] { ++beeps; };
        return *edit;
    }
    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) { QTest::keyClick(edit, key, modifiers); }
    // The entry of the editor's context menu whose text starts with the line editor's own;
    // the menu closes when done.
    template <class Use>
    void MenuEntry(const char* text, Use use) {
        QContextMenuEvent menuEvent(QContextMenuEvent::Keyboard, QPoint(2, 2), edit->mapToGlobal(QPoint(2, 2)));
        QCoreApplication::sendEvent(edit, &menuEvent);
        QMenu* menu = nullptr;  // a closed one may linger until deleted later
        for (QMenu* candidate : edit->findChildren<QMenu*>())
            if (candidate->isVisible()) menu = candidate;
        ASSERT_NE(menu, nullptr);
        QAction* found = nullptr;
        for (QAction* action : menu->actions())
            if (action->text().startsWith(QCoreApplication::translate("QLineEdit", text))) found = action;
        EXPECT_NE(found, nullptr) << text;
        if (found) use(*found);
        menu->close();
    }
};

struct ClipboardCase {
    const char* name;
    bool password;  // the Password row, else ConnectionName
    // How long the row's value is (a name starts with the case's number: the combo tells
    // the connections apart by their start).
    std::size_t chars;
    std::function<void(ClipboardSteps&)> steps;
    bool clipboardWhole;  // else it keeps what it held before
    const char* stored;   // null: the value as it was; else empty, or what was added at its end
    int beeps;
};

constexpr char kBefore[] = "vorher";

}  // namespace

// Copy, Cut and Paste of values over the bound, by keys, the editor's menu and the row, and
// keys at the bound: the clipboard carries the whole value (nothing of a password), and
// the value kept is the whole one or what replaced it, never the shown text; a key that
// would pass the bound is refused with a beep. One window, a connection for each case.
TEST(SettingsWindowLongValueClipboardTest, ClipboardCarriesTheWholeValueAndTheBoundBeeps) {
    using S = ClipboardSteps;
    const std::size_t over = (1u << 20) + 3;  // a MiB and "END"
    const ClipboardCase cases[] = {
        {"Copy, Paste, Enter", false, over,
         [](S& s) {
             s.Open();
             s.Key(Qt::Key_C, Qt::ControlModifier);
             s.Key(Qt::Key_V, Qt::ControlModifier);
             s.Key(Qt::Key_Return);
         },
         true, nullptr, 0},
        {"Ctrl+Insert, Shift+Insert, Enter", false, over,
         [](S& s) {
             s.Open();
             s.Key(Qt::Key_Insert, Qt::ControlModifier);
             s.Key(Qt::Key_Insert, Qt::ShiftModifier);
             s.Key(Qt::Key_Return);
         },
         true, nullptr, 0},
        {"masked Copy, Enter", true, 70000,
         [](S& s) {
             s.Open();
             s.Key(Qt::Key_C, Qt::ControlModifier);
             s.Key(Qt::Key_Insert, Qt::ControlModifier);
             s.Key(Qt::Key_Return);
         },
         false, nullptr, 0},
        {"masked: the shown stars pasted, Enter", true, 70000,
         [](S& s) {
             QGuiApplication::clipboard()->setText(s.Open().text());
             s.Key(Qt::Key_V, Qt::ControlModifier);
             s.Key(Qt::Key_Return);
             QGuiApplication::clipboard()->setText(kBefore);
         },
         false, nullptr, 0},
        {"Cut, Enter", false, over,
         [](S& s) {
             s.Open();
             s.Key(Qt::Key_X, Qt::ControlModifier);
             EXPECT_EQ(s.edit->Value(), QString());
             s.Key(Qt::Key_Return);
         },
         true, "", 0},
        {"Cut by Shift+Delete, Esc", false, over,
         [](S& s) {
             s.Open();
             s.Key(Qt::Key_Delete, Qt::ShiftModifier);
             EXPECT_EQ(s.edit->Value(), QString());
             s.Key(Qt::Key_Escape);
         },
         true, nullptr, 0},
        {"masked Cut, Enter", true, 70000,
         [](S& s) {
             s.Open();
             s.Key(Qt::Key_X, Qt::ControlModifier);
             s.Key(Qt::Key_Return);
         },
         false, "", 0},
        {"the menu's Copy, Enter", false, over,
         [](S& s) {
             s.Open();
             s.MenuEntry("&Copy", [](QAction& copy) {
                 EXPECT_TRUE(copy.isEnabled());
                 copy.trigger();
             });
             s.Key(Qt::Key_Return);
         },
         true, nullptr, 0},
        {"the menu's Cut, Enter", false, over,
         [](S& s) {
             s.Open();
             s.MenuEntry("Cu&t", [](QAction& cut) {
                 EXPECT_TRUE(cut.isEnabled());
                 cut.trigger();
             });
             s.Key(Qt::Key_Return);
         },
         true, "", 0},
        {"masked: the menu's Copy and Cut are off, Enter", true, 70000,
         [](S& s) {
             s.Open();
             for (const char* entry : {"&Copy", "Cu&t"})
                 s.MenuEntry(entry, [](QAction& action) { EXPECT_FALSE(action.isEnabled()); });
             s.Key(Qt::Key_Return);
         },
         false, nullptr, 0},
        // The offscreen platform keeps no primary selection (QClipboard::supportsSelection()
        // is false): what the editor offers as one after a selecting click is checked, then
        // pasted by the way a middle click pastes (into the editor, replacing it).
        {"a middle-click paste of the selection, Enter", false, over,
         [](S& s) {
             auto& edit = s.Open();
             QTest::mouseDClick(&edit, Qt::LeftButton, {}, edit.rect().center());
             ASSERT_TRUE(edit.hasSelectedText());
             EXPECT_EQ(edit.Offered().size(), edit.Value().size());
             EXPECT_TRUE(edit.Offered() == edit.Value());
             QGuiApplication::clipboard()->setText(edit.Offered());
             s.Key(Qt::Key_V, Qt::ControlModifier);
             s.Key(Qt::Key_Return);
         },
         true, nullptr, 0},
        {"masked: no selection offered, Enter", true, 70000,
         [](S& s) {
             auto& edit = s.Open();
             QTest::mouseDClick(&edit, Qt::LeftButton, {}, edit.rect().center());
             s.Key(Qt::Key_Home, Qt::ShiftModifier);
             EXPECT_EQ(edit.Offered(), QString());
             // Still shown as stars ending in "…" (the editor's own mask would hide it).
             EXPECT_EQ(edit.echoMode(), QLineEdit::Normal);
             EXPECT_TRUE(edit.displayText().endsWith(QChar(u'\u2026')));
             s.Key(Qt::Key_Return);
         },
         false, nullptr, 0},
        {"Ctrl+C on the row, F2, Paste, Enter", false, over,
         [](S& s) {
             QTest::keyClick(&s.inspector, Qt::Key_C, Qt::ControlModifier);
             s.Open();
             s.Key(Qt::Key_V, Qt::ControlModifier);
             s.Key(Qt::Key_Return);
         },
         true, nullptr, 0},
        {"masked: Ctrl+C on the row", true, 10,
         [](S& s) { QTest::keyClick(&s.inspector, Qt::Key_C, Qt::ControlModifier); }, false, nullptr, 0},
        {"a key typed at the bound, Enter", false, ui::kWholeEditChars,
         [](S& s) {
             s.Open();
             s.Key(Qt::Key_End);
             s.Key(Qt::Key_Z);
             s.Key(Qt::Key_Return);
         },
         false, nullptr, 1},
        {"an input method's text at the bound, Enter", false, ui::kWholeEditChars - 1,
         [](S& s) {
             s.Open();
             s.Key(Qt::Key_End);
             QInputMethodEvent commit;
             commit.setCommitString(QStringLiteral("ZZ"));
             QCoreApplication::sendEvent(s.edit, &commit);
             s.Key(Qt::Key_Return);
         },
         false, nullptr, 1},
        // Beside the bound, as before: the last key that fits is taken, a paste past it is
        // kept whole.
        {"a key typed up to the bound, Enter", false, ui::kWholeEditChars - 1,
         [](S& s) {
             s.Open();
             s.Key(Qt::Key_End);
             s.Key(Qt::Key_Z);
             s.Key(Qt::Key_Return);
         },
         false, "z", 0},
        {"a paste at the bound, Enter", false, ui::kWholeEditChars,
         [](S& s) {
             s.Open();
             s.Key(Qt::Key_End);
             s.Key(Qt::Key_V, Qt::ControlModifier);
             EXPECT_TRUE(s.edit->Elided());
             s.Key(Qt::Key_Return);
         },
         false, kBefore, 0},
    };
    vexa::test::GuiApp();
    vexa::test::Sandbox sandbox;
    std::vector<Connection> connections;
    {
        const auto settings = MailService_Common_Settings(false);
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const ClipboardCase& c = cases[i];
            const std::string head = "Fall" + std::to_string(i) + "-";
            Connection connection{c.name, head + "kurz", "Kennwort", {}};
            std::string& value = c.password ? connection.password : connection.name;
            value = c.password ? std::string() : head;
            value += std::string(c.chars - value.size() - (c.chars == over ? 3 : 0), c.password ? 'k' : 'n');
            if (c.chars == over) value += "END";
            const IConnectionItemPtr item = settings->GetConnections().AddItem(std::string());
            item->SetConnectionName(connection.name);
            item->SetPassword(connection.password);
            connection.key = item->GetConnectionKey();
            connections.push_back(connection);
        }
        settings->Save();
    }
    const auto expectedOf = [&](std::size_t i) {
        const ClipboardCase& c = cases[i];
        const Connection& connection = connections[i];
        const std::string& value = c.password ? connection.password : connection.name;
        if (!c.stored) return value;
        return *c.stored ? value + c.stored : std::string();
    };
    {
        TVexa_MailService_Settings window;
        window.ShowError = [](const QString& m) { ADD_FAILURE() << m.left(200).toStdString(); };
        window.show();
        ui::TPropertyInspector& inspector = window.ConnectionInspector();
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const ClipboardCase& c = cases[i];
            SCOPED_TRACE(c.name);
            const Connection& connection = connections[i];
            auto& combo = window.Connections();
            const int index = combo.findText(ConnectionCaption(connection.name));
            ASSERT_GE(index, 0);
            combo.setCurrentIndex(index);
            emit combo.activated(index);
            ASSERT_NE(window.InspectedConnection(), nullptr);
            ASSERT_EQ(window.InspectedConnection()->GetConnectionKey(), connection.key);
            ClipboardSteps steps{inspector, c.password ? QStringList{"Database", "Password"} : QStringList{"ConnectionName"}};
            QTreeWidgetItem* row = inspector.Row(steps.row);
            ASSERT_NE(row, nullptr);
            inspector.setFocus();
            inspector.setCurrentItem(row, 1);
            QGuiApplication::clipboard()->setText(kBefore);
            c.steps(steps);
            QCoreApplication::processEvents();
            EXPECT_EQ(OpenEditor(inspector), nullptr) << "the editor stays open";
            EXPECT_EQ(steps.beeps, c.beeps);
            const QString& value = QString::fromStdString(c.password ? connection.password : connection.name);
            const QString clip = QGuiApplication::clipboard()->text();
            EXPECT_EQ(clip.size(), c.clipboardWhole ? value.size() : qsizetype(std::size(kBefore) - 1));
            EXPECT_TRUE(clip == (c.clipboardWhole ? value : QString(kBefore))) << clip.left(40).toStdString();
            const TConnectionInspectObject& held = *window.InspectedConnection();
            const std::string now = c.password ? held.GetPassword() : held.GetConnectionName();
            EXPECT_EQ(now.size(), expectedOf(i).size());
            EXPECT_TRUE(now == expectedOf(i));
        }
        window.close();
    }
    const auto settings = MailService_Common_Settings(true);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const IConnectionItemPtr stored = settings->GetConnections().ItemByGUID(connections[i].key);
        ASSERT_NE(stored, nullptr);
        const std::string& other = cases[i].password ? connections[i].name : connections[i].password;
        // An emptied name reads as the connection's key.
        const bool named = !cases[i].password && !(cases[i].stored && !*cases[i].stored);
        const std::string now = cases[i].password ? stored->GetPassword() : stored->GetConnectionName();
        EXPECT_TRUE(now == (named || cases[i].password ? expectedOf(i) : connections[i].key)) << now.size();
        EXPECT_TRUE((cases[i].password ? stored->GetConnectionName() : stored->GetPassword()) == other);
    }
}

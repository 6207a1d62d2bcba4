/*
 * Tests the property inspector against a plain struct of values that stands for the object being
 * edited. Rows turns the struct into property descriptions whose callbacks read and write its
 * fields by reference, and the fixture gives them to the inspector. Edits then go in through the
 * inspector's own methods or through real key presses. The tests look at three places afterwards:
 * the struct, the displayed text, and the errors and change count collected by the two handlers.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <stdexcept>

#include "tests/support/GuiTestApp.h"
#include "ui/inspector/InspectorLineEdit.h"
#include "ui/inspector/PropertyInspector.h"

using namespace vexa::ui;
using Kind = TInspectorProperty::Kind;

namespace {

// The data behind the rows. The callbacks keep references to these fields, so an instance must
// outlive the rows built from it.
struct Values {
    QString name = "Alpha";
    QString guid = "{0000}";
    int interval = 5;
    QString password = "secret";
    bool admin = false;
    int periods = 0;
};

// Builds a row that reads and writes v directly. The setter is present even when readOnly is set,
// so a refused edit of such a row comes from the flag and not from a missing callback. Callers may
// change the kind afterwards, as the password row does.
TInspectorProperty Text(QString name, QString& v, bool readOnly = false) {
    TInspectorProperty p;
    p.name = std::move(name);
    p.readOnly = readOnly;
    p.getText = [&v] { return v; };
    p.setText = [&v](const QString& s) { v = s; };
    return p;
}

std::vector<TInspectorProperty> Rows(Values& v) {
    std::vector<TInspectorProperty> rows;
    rows.push_back(Text("GUID", v.guid, true));
    rows.push_back(Text("ConnectionName", v.name));
    TInspectorProperty interval;
    interval.name = "SendIntervalMinutes";
    interval.kind = Kind::Integer;
    interval.getText = [&v] { return QString::number(v.interval); };
    interval.setText = [&v](const QString& s) {
        // Throws before the assignment, so a refused entry leaves the old value in place. Text
        // that is no number is refused as well, because toInt returns 0 for it.
        if (s.toInt() < 1) throw std::runtime_error("Value must be greater than or equal to 1");
        v.interval = s.toInt();
    };
    rows.push_back(interval);
    TInspectorProperty rest;
    rest.name = "RestPeriods";
    rest.kind = Kind::Ellipsis;
    rest.getText = [&v] { return QString::number(v.periods); };
    // Stands in for an editor dialog: the count goes up by one per run, so a test can see that it
    // ran and that the row shows the new value.
    rest.edit = [&v] { ++v.periods; };
    rows.push_back(rest);
    TInspectorProperty pw = Text("Password", v.password);
    pw.kind = Kind::Password;
    TInspectorProperty admin;
    admin.name = "LoginAsDBAdmin";
    admin.kind = Kind::Boolean;
    admin.getBool = [&v] { return v.admin; };
    admin.setBool = [&v](bool b) { v.admin = b; };
    rows.push_back(TInspectorProperty::Group("Database", {pw, admin}));
    return rows;
}

class InspectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        vexa::test::GuiApp();
        inspector.resize(300, 200);
        // The handlers are installed before the properties. Errors are kept in order, and changes
        // counts the notifications of the whole test, so a test with several edits must compare
        // against an earlier count.
        inspector.SetErrorHandler([this](const QString& m) { errors << m; });
        inspector.SetChangedHandler([this] { ++changes; });
        inspector.SetProperties(Rows(values));
        inspector.show();
    }
    // The application must exist before the inspector is made.
    struct AppFirst {
        AppFirst() { vexa::test::GuiApp(); }
    } app;
    // Declared before the inspector and therefore destroyed after it, because the inspector's rows
    // refer to these fields.
    Values values;
    TPropertyInspector inspector;
    QStringList errors;
    int changes = 0;
};

}  // namespace

TEST_F(InspectorTest, RowsInDeclarationOrderWithGroups) {
    QStringList names;
    for (int i = 0; i < inspector.topLevelItemCount(); ++i) names << inspector.topLevelItem(i)->text(0);
    EXPECT_EQ(names, (QStringList{"GUID", "ConnectionName", "SendIntervalMinutes", "RestPeriods", "Database"}));
    ASSERT_NE(inspector.Row({"Database", "LoginAsDBAdmin"}), nullptr);
    EXPECT_EQ(inspector.Row({"Database"})->child(0)->text(0), "Password");
    EXPECT_TRUE(inspector.Row({"Database"})->isExpanded());
    // Column 1 holds the value: bold in the editable row, plain in the read-only one.
    EXPECT_TRUE(inspector.Row({"ConnectionName"})->font(1).bold());
    EXPECT_FALSE(inspector.Row({"GUID"})->font(1).bold());
    // Rows inside a group are drawn darker than the palette's base colour, so the check compares
    // lightness and not a fixed colour.
    EXPECT_LT(inspector.Row({"Database", "Password"})->background(1).color().lightness(),
              inspector.palette().color(QPalette::Base).lightness());
    vexa::test::SaveWidgetPng(inspector, "property-inspector");
}

TEST_F(InspectorTest, EditsReachTheOwnerAndRefusalsKeepTheOldValue) {
    EXPECT_FALSE(inspector.EditRow({"GUID"}, "{1111}"));  // read-only
    EXPECT_EQ(values.guid, "{0000}");
    EXPECT_FALSE(inspector.Row({"GUID"})->flags() & Qt::ItemIsEditable);
    EXPECT_TRUE(inspector.EditRow({"ConnectionName"}, "Beta"));
    EXPECT_EQ(values.name, "Beta");
    EXPECT_FALSE(inspector.EditRow({"SendIntervalMinutes"}, "0"));
    EXPECT_EQ(values.interval, 5);
    EXPECT_EQ(inspector.DisplayText({"SendIntervalMinutes"}), "5");
    // The exception text reaches the error handler unchanged. The list holds just this entry, so
    // the refused edit of the read-only row reported nothing.
    EXPECT_EQ(errors, QStringList{"Value must be greater than or equal to 1"});
    // Only the edit to "Beta" counts; neither refusal is a change.
    EXPECT_EQ(changes, 1);
}

TEST_F(InspectorTest, PasswordIsMaskedAndCheckBoxToggles) {
    // One star per character: "secret" has six, and an empty password shows nothing.
    EXPECT_EQ(inspector.DisplayText({"Database", "Password"}), "******");
    EXPECT_TRUE(inspector.SetChecked({"Database", "LoginAsDBAdmin"}, true));
    EXPECT_TRUE(values.admin);
    EXPECT_TRUE(inspector.SetChecked({"Database", "LoginAsDBAdmin"}, false));
    EXPECT_FALSE(values.admin);
    values.password.clear();
    // The field was cleared directly and not through the inspector, so the row has to be told to
    // read it again.
    inspector.RefreshValues();
    EXPECT_EQ(inspector.DisplayText({"Database", "Password"}), "");
}

TEST_F(InspectorTest, EllipsisButtonRunsTheEditorAndShowsTheResult) {
    QTreeWidgetItem* row = inspector.Row({"RestPeriods"});
    EXPECT_FALSE(row->flags() & Qt::ItemIsEditable);
    // The value cell cannot be edited in place; its button sits inside the widget that the tree
    // holds for column 1.
    auto* button = inspector.itemWidget(row, 1)->findChild<QToolButton*>();
    ASSERT_NE(button, nullptr);
    button->click();
    EXPECT_EQ(values.periods, 1);
    EXPECT_EQ(inspector.DisplayText({"RestPeriods"}), "1");
}

TEST_F(InspectorTest, OpenEditorIsCommittedOnRequest) {
    QTreeWidgetItem* row = inspector.Row({"Database", "Password"});
    inspector.setCurrentItem(row, 1);
    inspector.editItem(row, 1);
    auto* edit = inspector.findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    // The editor holds the real password and hides it only through its echo mode; the text must
    // not be the stars from the cell.
    EXPECT_EQ(edit->text(), "secret");
    edit->setText("geheim");
    // The new text is still only in the open editor; this call carries it to the owner without a
    // key press or a loss of focus.
    inspector.CommitEdit();
    EXPECT_EQ(values.password, "geheim");
}

// A value longer than the editor lays out opens elided and read-only and is only ever
// replaced whole: by what is typed or pasted, or emptied. A paste that would make a
// short value too long is taken whole as well, never cut; a number's editor still
// refuses what is no number.
TEST_F(InspectorTest, ALongValueIsOnlyReplacedWhole) {
    const QString atBound = QString(kWholeEditChars, QLatin1Char('b'));
    // The three lengths depend on the bound. With a bound of 8 they would be 8, 9 and 20
    // characters: just at the bound, one over it, and far beyond it. The length of overBound
    // exceeds the bound only if the bound is divisible by four, because the division drops the
    // remainder.
    const QString overBound = QStringLiteral("lang").repeated(kWholeEditChars / 4) + QStringLiteral("!");
    const QString pasted = QStringLiteral("kopie").repeated(kWholeEditChars / 2);
    const auto key = [](Qt::Key k, Qt::KeyboardModifiers m = {}) {
        return [k, m](TInspectorLineEdit& e) { QTest::keyClick(&e, k, m); };
    };
    // Pastes through the editor's context menu.
    const auto menuPaste = [](TInspectorLineEdit& e) {
        QContextMenuEvent menuEvent(QContextMenuEvent::Keyboard, QPoint(2, 2), e.mapToGlobal(QPoint(2, 2)));
        // sendEvent delivers at once, so the menu can be looked up as a child of the editor right
        // after it. A failed ASSERT here leaves only this lambda, and the case goes on.
        QCoreApplication::sendEvent(&e, &menuEvent);
        auto* menu = e.findChild<QMenu*>();
        ASSERT_NE(menu, nullptr);
        QAction* paste = nullptr;
        // Compared by its beginning, because Qt may append the shortcut to the action's text, and
        // through Qt's own translation, so it also matches in another language.
        for (QAction* action : menu->actions())
            if (action->text().startsWith(QCoreApplication::translate("QLineEdit", "&Paste"))) paste = action;
        ASSERT_NE(paste, nullptr);
        EXPECT_TRUE(paste->isEnabled());
        paste->trigger();
        menu->close();
    };
    struct Case {
        const char* name;
        QStringList row;
        QString value;
        QString clipboard;
        std::function<void(TInspectorLineEdit&)> act;
        bool elided;     // when opened
        QString result;  // empty: unchanged
    };
    const Case cases[] = {
        {"a value at the bound opens whole", {"ConnectionName"}, atBound, {}, [](TInspectorLineEdit&) {}, false, {}},
        {"Enter leaves a long value", {"ConnectionName"}, overBound, {}, [](TInspectorLineEdit&) {}, true, {}},
        {"copying leaves it", {"ConnectionName"}, overBound, {}, key(Qt::Key_C, Qt::ControlModifier), true, {}},
        {"Backspace empties it", {"ConnectionName"}, overBound, {}, key(Qt::Key_Backspace), true, QStringLiteral("")},
        {"Delete inside empties it", {"ConnectionName"}, overBound, {},
         [](TInspectorLineEdit& e) {
             // Home and Right put the cursor behind the first character, so Delete would remove a
             // single character in an ordinary editor. Here the whole value must go.
             QTest::keyClick(&e, Qt::Key_Home);
             QTest::keyClick(&e, Qt::Key_Right);
             QTest::keyClick(&e, Qt::Key_Delete);
         },
         true, QStringLiteral("")},
        {"a paste replaces it", {"ConnectionName"}, overBound, QStringLiteral("neu"), key(Qt::Key_V, Qt::ControlModifier),
         true, QStringLiteral("neu")},
        {"a paste from its menu replaces it", {"ConnectionName"}, overBound, QStringLiteral("Menü"), menuPaste, true,
         QStringLiteral("Menü")},
        {"a long paste from the menu replaces a short value whole", {"ConnectionName"}, QStringLiteral("Alpha"), pasted,
         menuPaste, false, pasted},
        {"a long paste replaces a short value whole", {"ConnectionName"}, QStringLiteral("Alpha"), pasted,
         key(Qt::Key_V, Qt::ControlModifier), false, pasted},
        {"a long paste after a short value", {"ConnectionName"}, QStringLiteral("Alpha"), pasted,
         [](TInspectorLineEdit& e) {
             // End drops the selection and puts the cursor behind "Alpha", so the paste is added
             // to the text instead of replacing it.
             QTest::keyClick(&e, Qt::Key_End);
             QTest::keyClick(&e, Qt::Key_Insert, Qt::ShiftModifier);
         },
         false, QStringLiteral("Alpha") + pasted},
        {"a long password is typed over", {"Database", "Password"}, overBound, {}, key(Qt::Key_Q), true,
         QStringLiteral("q")},
        {"a number refuses a long paste", {"SendIntervalMinutes"}, QStringLiteral("5"), pasted,
         key(Qt::Key_V, Qt::ControlModifier), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // For the number row this reference is bound to the name but is neither written nor
        // compared; that row keeps its interval of 5.
        QString& value = c.row.last() == QLatin1String("Password") ? values.password : values.name;
        if (c.row.first() != QLatin1String("SendIntervalMinutes")) value = c.value;
        inspector.RefreshValues();
        const int changesBefore = changes;
        // Set for every case, also with an empty text, so nothing pasted in an earlier case is
        // left over.
        QGuiApplication::clipboard()->setText(c.clipboard);
        QTreeWidgetItem* row = inspector.Row(c.row);
        inspector.setFocus();
        inspector.setCurrentItem(row, 1);
        // F2 opens the editor by the keyboard, which is why the inspector gets the focus and a
        // current cell first.
        QTest::keyClick(&inspector, Qt::Key_F2);
        TInspectorLineEdit* edit = nullptr;  // a closed editor may linger until deleted later
        for (auto* candidate : inspector.findChildren<TInspectorLineEdit*>())
            if (candidate->isVisible()) edit = candidate;
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->Elided(), c.elided);
        // Holds for elided values too: the editor never starts with more text than the bound.
        EXPECT_LE(edit->text().size(), kWholeEditChars);
        if (c.row.last() == QLatin1String("Password")) {
            // The shown text of a password must be made of mask characters alone, even when the
            // value is elided.
            for (const QChar ch : edit->displayText()) EXPECT_FALSE(ch.isLetterOrNumber());
        }
        c.act(*edit);
        QTest::keyClick(edit, Qt::Key_Return);
        QCoreApplication::processEvents();
        EXPECT_FALSE(edit->isVisible());
        if (c.row.first() == QLatin1String("SendIntervalMinutes")) {
            EXPECT_EQ(values.interval, 5);
        } else {
            // A null result means that the value stays, while QStringLiteral("") is empty but not
            // null and means that it was emptied. The sizes are compared first and the texts only
            // as a condition, so a failure prints two numbers instead of two very long strings.
            EXPECT_EQ(value.size(), (c.result.isNull() ? c.value : c.result).size());
            EXPECT_TRUE(value == (c.result.isNull() ? c.value : c.result));
        }
        // An accepted edit notifies exactly once; pressing Return on an untouched or refused value
        // must not notify at all.
        EXPECT_EQ(changes - changesBefore, c.result.isNull() ? 0 : 1);
    }
}

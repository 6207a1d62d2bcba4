#include <gtest/gtest.h>

#include <QLineEdit>
#include <QToolButton>

#include <stdexcept>

#include "tests/support/GuiTestApp.h"
#include "ui/inspector/PropertyInspector.h"

using namespace vexa::ui;
using Kind = TInspectorProperty::Kind;

namespace {

struct Values {
    QString name = "Alpha";
    QString guid = "{0000}";
    int interval = 5;
    QString password = "secret";
    bool admin = false;
    int periods = 0;
};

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
        if (s.toInt() < 1) throw std::runtime_error("Value must be greater than or equal to 1");
        v.interval = s.toInt();
    };
    rows.push_back(interval);
    TInspectorProperty rest;
    rest.name = "RestPeriods";
    rest.kind = Kind::Ellipsis;
    rest.getText = [&v] { return QString::number(v.periods); };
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
        inspector.SetErrorHandler([this](const QString& m) { errors << m; });
        inspector.SetChangedHandler([this] { ++changes; });
        inspector.SetProperties(Rows(values));
        inspector.show();
    }
    // The application must exist before the inspector is made.
    struct AppFirst {
        AppFirst() { vexa::test::GuiApp(); }
    } app;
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
    EXPECT_TRUE(inspector.Row({"ConnectionName"})->font(1).bold());
    EXPECT_FALSE(inspector.Row({"GUID"})->font(1).bold());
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
    EXPECT_EQ(errors, QStringList{"Value must be greater than or equal to 1"});
    EXPECT_EQ(changes, 1);
}

TEST_F(InspectorTest, PasswordIsMaskedAndCheckBoxToggles) {
    EXPECT_EQ(inspector.DisplayText({"Database", "Password"}), "******");
    EXPECT_TRUE(inspector.SetChecked({"Database", "LoginAsDBAdmin"}, true));
    EXPECT_TRUE(values.admin);
    EXPECT_TRUE(inspector.SetChecked({"Database", "LoginAsDBAdmin"}, false));
    EXPECT_FALSE(values.admin);
    values.password.clear();
    inspector.RefreshValues();
    EXPECT_EQ(inspector.DisplayText({"Database", "Password"}), "");
}

TEST_F(InspectorTest, EllipsisButtonRunsTheEditorAndShowsTheResult) {
    QTreeWidgetItem* row = inspector.Row({"RestPeriods"});
    EXPECT_FALSE(row->flags() & Qt::ItemIsEditable);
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
    EXPECT_EQ(edit->text(), "secret");
    edit->setText("geheim");
    inspector.CommitEdit();
    EXPECT_EQ(values.password, "geheim");
}

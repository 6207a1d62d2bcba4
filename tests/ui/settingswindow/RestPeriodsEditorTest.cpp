/*
 * Drives the two dialogs for rest periods and checks what they write and where their parts sit. A
 * modal dialog blocks its caller, so a test queues a step with OnNextDialog first and then makes
 * the call that opens the dialog; the step runs inside the dialog's own event loop and has to
 * close it through Press. The single-period editor writes to its item only when accepted, and the
 * list editor works apart from the caller's list.
 */
#include <gtest/gtest.h>

#include <QStyle>
#include <QStyleOptionGroupBox>

#include <algorithm>

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <functional>

#include "tests/support/GuiTestApp.h"
#include "ui/graphics/Color.h"
#include "ui/label/AutoSizeLabel.h"
#include "ui/settingswindow/RestPeriodsEditor.h"
#include "ui/settingswindow/RestingTimeEditor.h"

using namespace vexa;

namespace {

// Polls for the next modal dialog every 10 ms (at most 200 times) and runs the step on it.
void PollForDialog(std::function<void(QDialog&)> step, int tries) {
    // Each shot arms the next one and hands the step on, so the step runs at most once. The first
    // shot has no delay, the later ones 10 ms.
    QTimer::singleShot(tries == 0 ? 0 : 10, [step = std::move(step), tries]() mutable {
        // A dialog that is modal but not yet visible is passed over until a later try.
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget()); d && d->isVisible()) {
            step(*d);
            return;
        }
        // After about two seconds the polling ends without a failure, and the checks inside the
        // step are then not run.
        if (tries < 200) PollForDialog(std::move(step), tries + 1);
    });
}

// Runs the step on the next modal dialog once it shows (bounded wait).
void OnNextDialog(std::function<void(QDialog&)> step) { PollForDialog(std::move(step), 0); }

// Clicks the first button with exactly this caption, which is what lets the blocked caller go on.
void Press(QDialog& d, const QString& caption) {
    for (QPushButton* b : d.findChildren<QPushButton*>())
        if (b->text() == caption) return b->click();
    ADD_FAILURE() << "no button " << caption.toStdString();
    // Without this the dialog would stay open and the test would hang instead of failing.
    d.reject();
}

}  // namespace

TEST(RestingTimeEditor, WritesOnlyOnUebernehmen) {
    vexa::test::GuiApp();
    const IRestingTime_ItemPtr item = TRestingTime_List::NewItem();
    OnNextDialog([](QDialog& d) {
        // The cast is unchecked and relies on this editor being the next modal dialog to show.
        auto& e = static_cast<TRestingTime_Editor&>(d);
        EXPECT_EQ(d.windowTitle(), "Ruhezeit bearbeiten");
        EXPECT_EQ(e.Days().title(), "Wochentage");
        EXPECT_EQ(e.Days().Button(0).text(), "Mo");
        EXPECT_EQ(e.Days().Button(6).text(), "So");
        // 31 is 1 + 2 + 4 + 8 + 16, the five lowest day bits.
        e.Days().SetBitmask(31);
        // The start lies after the end, a period that runs past midnight, and is accepted as such.
        e.StartTime().setTime(QTime(22, 0));
        e.EndTime().setTime(QTime(6, 0));
        vexa::test::SaveWidgetPng(d, "resting-time-editor");
        Press(d, "Abbrechen");
    });
    EXPECT_FALSE(TRestingTime_Editor::EditRestingTimeItem(item, nullptr));
    // The boxes were set in the dialog, yet the item keeps 0 because the dialog was cancelled.
    EXPECT_EQ(item->GetDays(), 0);
    OnNextDialog([](QDialog& d) {
        auto& e = static_cast<TRestingTime_Editor&>(d);
        e.Days().SetBitmask(31);
        e.StartTime().setTime(QTime(22, 0));
        e.EndTime().setTime(QTime(6, 0));
        Press(d, "Übernehmen");
    });
    EXPECT_TRUE(TRestingTime_Editor::EditRestingTimeItem(item, nullptr));
    EXPECT_EQ(item->GetDays(), 31);
    // TimeOfDay reduces the stored value to its time, so a date part plays no role in the
    // comparison.
    EXPECT_EQ(TimeOfDay(item->GetStartTime()), QTime(22, 0));
    EXPECT_EQ(TimeOfDay(item->GetEndTime()), QTime(6, 0));
}

TEST(RestPeriodsEditor, AddCancelDeleteAndNumbering) {
    vexa::test::GuiApp();
    TRestingTime_List periods;
    // Days 1, 2 and 4 make the three periods distinguishable.
    for (int i = 0; i < 3; ++i) periods.AddItem()->SetDays(static_cast<std::uint8_t>(1 << i));
    TRestPeriods_Editor editor(nullptr);
    editor.SetRestPeriods(periods);
    EXPECT_EQ(editor.windowTitle(), "Ruhezeiten");
    EXPECT_EQ(editor.size(), QSize(438, 313));
    QTreeWidget& list = editor.List();
    ASSERT_EQ(list.topLevelItemCount(), 3);
    EXPECT_EQ(list.headerItem()->text(1), "Tage");
    // Deleting is possible only with a row selected.
    EXPECT_FALSE(editor.DeleteAction().isEnabled());
    editor.lv_RestingPeriodsDblClick();  // nothing selected: nothing happens

    // An added period left with "Abbrechen" is dropped again.
    OnNextDialog([](QDialog& d) { Press(d, "Abbrechen"); });
    editor.act_RestingTimePeriodAddExecute();
    EXPECT_EQ(list.topLevelItemCount(), 3);
    EXPECT_EQ(editor.RestPeriods().Count(), 3);

    list.setCurrentItem(list.topLevelItem(0));
    EXPECT_TRUE(editor.DeleteAction().isEnabled());
    editor.act_RestingPeriodDeleteExecute();
    ASSERT_EQ(list.topLevelItemCount(), 2);
    // Deleting does not renumber at once: the former second row moves up and still reads 2.
    EXPECT_EQ(list.topLevelItem(0)->text(0), "Ruhezeit 2");
    OnNextDialog([](QDialog& d) {
        static_cast<TRestingTime_Editor&>(d).Days().SetBitmask(96);
        Press(d, "Übernehmen");
    });
    editor.act_RestingTimePeriodAddExecute();
    ASSERT_EQ(list.topLevelItemCount(), 3);
    // The number fits the third of three rows. A running counter would have reached at least 4 by
    // now.
    EXPECT_EQ(list.topLevelItem(2)->text(0), "Ruhezeit 3");
    EXPECT_EQ(editor.RestPeriods().GetItem(2)->GetDays(), 96);
    vexa::test::SaveWidgetPng(editor, "rest-periods-editor");
    EXPECT_EQ(periods.Count(), 3);  // the caller's list is untouched
    EXPECT_EQ(periods.GetItem(0)->GetDays(), 1);
}

TEST(RestPeriodsEditor, InfoTextOnTheInfoColourAboveTheListAndButtons) {
    vexa::test::GuiApp();
    TRestPeriods_Editor editor(nullptr);
    // Shown first, because the layout gives the parts their final places only then.
    editor.show();
    // Found by object name, which therefore has to stay as it is.
    auto* info = editor.findChild<ui::TAutoSizeLabel*>(QStringLiteral("AutoSizeLabel2"));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->Caption(),
              QStringLiteral("Sie können Ruhezeiten definieren, in denen keine Datenbankzugriffe des VEXA-Service "
                             "erfolgen. Dies ist z.B. notwendig, um Aktionen durchführen zu können, die einen "
                             "exklusiven Zugriff auf die Datenbanken benötigen (z.B. Reorganisation, "
                             "Rücksicherung)."));
    EXPECT_EQ(info->LabelColor(), ui::clInfoBk);
    EXPECT_EQ(info->LabelBorderWidth(), 5);
    EXPECT_TRUE(info->font().bold());
    EXPECT_EQ(info->font().pixelSize(), 11);
    EXPECT_EQ(info->palette().color(QPalette::WindowText), ui::ToQColor(ui::clInfoText));

    // The text docks at the top over the whole width, wrapped to more than one line;
    // the list fills the middle; the buttons sit at the bottom right, "Schließen" last.
    EXPECT_EQ(info->geometry().topLeft(), QPoint(0, 0));
    EXPECT_EQ(info->width(), editor.width());
    // More than two lines of text plus the 5 pixel border above and below, which makes the 10.
    EXPECT_GT(info->height(), 2 * QFontMetrics(info->font()).height() + 10);
    QTreeWidget& list = editor.List();
    // The list may sit inside another widget, so its corner is mapped to the editor before it is
    // compared.
    const QRect listArea(list.mapTo(&editor, QPoint(0, 0)), list.size());
    EXPECT_EQ(listArea.top(), info->height() + 1) << "inside the framed band";
    auto* close = editor.findChild<QPushButton*>(QStringLiteral("Button1"));
    auto* cancel = editor.findChild<QPushButton*>(QStringLiteral("Button2"));
    ASSERT_TRUE(close && cancel);
    EXPECT_EQ(close->text(), "Schließen");
    EXPECT_EQ(cancel->text(), "Abbrechen");
    const QRect closeArea(close->mapTo(&editor, QPoint(0, 0)), close->size());
    const QRect cancelArea(cancel->mapTo(&editor, QPoint(0, 0)), cancel->size());
    // The button keeps 3 pixels from the right and bottom edges: x is 438 - 3 - 75 = 360 and y is
    // 313 - 3 - 30 = 280.
    EXPECT_EQ(closeArea, QRect(438 - 3 - 75, 313 - 3 - 30, 75, 30));
    // QRect::right() is the last pixel inside, so one more gives the first pixel after the button
    // and the two touch without a gap.
    EXPECT_EQ(cancelArea.right() + 1, closeArea.left());
    EXPECT_LT(listArea.bottom(), closeArea.top() - 3);

    // The info colour shows behind the text.
    const QImage image = editor.grab().toImage();
    // This pixel lies within the 5 pixel border, where no letter can cover the colour.
    EXPECT_EQ(image.pixelColor(2, 2), ui::ToQColor(ui::clInfoBk));
    vexa::test::SaveWidgetPng(editor, "rest-periods-editor-empty");
}

TEST(RestingTimeEditor, RowsStackInBandsAndTheDialogFitsThem) {
    vexa::test::GuiApp();
    TRestingTime_Editor editor(nullptr);
    editor.show();
    // The days' frame is 35 high, or higher where the style needs it to hold the boxes
    // under its title; the dialog grows with it.
    const int days = std::max(35, editor.Days().minimumSizeHint().height());
    // What the style needs beyond 35 moves everything below by the same amount: a frame of 41
    // gives 6, and a dialog 126 high.
    const int grown = days - 35;
    EXPECT_EQ(editor.size(), QSize(624, 120 + grown));
    const auto at = [&](QWidget& w) { return QRect(w.mapTo(&editor, QPoint(0, 0)), w.size()); };
    EXPECT_EQ(at(editor.Days()), QRect(2, 2, 620, days));
    // The rows are 25 high with the field 2 pixels down: without growth the start time sits at 41
    // and the end time at 66.
    EXPECT_EQ(at(editor.StartTime()), QRect(50, 39 + grown + 2, 73, 21));
    EXPECT_EQ(at(editor.EndTime()), QRect(50, 39 + grown + 25 + 2, 73, 21));
    auto* ok = editor.findChild<QPushButton*>(QStringLiteral("Button2"));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), "Übernehmen");
    EXPECT_EQ(at(*ok), QRect(624 - 3 - 75, 120 + grown - 3 - 25, 75, 25));

    // Every check box lies inside the frame, under its top line, at full height.
    QStyleOptionGroupBox option;
    option.initFrom(&editor.Days());
    // Title and sub-controls have to be filled in before the style is asked, since the title can
    // push the frame's top line down.
    option.text = editor.Days().title();
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    const QRect frame =
        editor.Days().style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxFrame, &editor.Days());
    for (int k = 0; k < editor.Days().ButtonCount(); ++k) {
        const QRect box = editor.Days().Button(k).geometry();
        // Taking one pixel off each side leaves out the frame line itself, so a box that touches
        // the line fails.
        EXPECT_TRUE(frame.adjusted(1, 1, -1, -1).contains(box)) << k << ": " << box.y() << " in " << frame.y();
        // A box squeezed below its size hint would still lie inside the frame but have its text
        // cut.
        EXPECT_GE(box.height(), editor.Days().Button(k).sizeHint().height()) << k;
    }
    vexa::test::SaveWidgetPng(editor, "resting-time-editor-layout");
}

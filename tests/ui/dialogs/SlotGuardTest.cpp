/*
 * Checks that an exception thrown in a slot wrapped by Guarded ends as an error dialog carrying
 * the exception's text.
 */
#include <QPushButton>

#include "tests/ui/dialogs/DialogTestFixture.h"
#include "ui/dialogs/SlotGuard.h"

namespace vexa::test {
namespace {

using namespace ui;

TEST_F(DialogTest, GuardedSlotShowsItsExceptionAsAnErrorDialog) {
    QPushButton button;
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, &button, Guarded([&](bool) {
                         ++clicks;
                         throw Exception("Verbindung fehlgeschlagen");
                     }));
    // The answer must be queued before the click, because the slot runs inside click() and the
    // error dialog opens there.
    responder->then(DialogResponder::Click(mrOk));
    button.click();  // the exception must not reach Qt's event loop
    EXPECT_EQ(clicks, 1);
    ASSERT_EQ(responder->Seen().size(), 1u);
    EXPECT_EQ(responder->Seen().back().caption, "Error");
    EXPECT_EQ(responder->Seen().back().content, "Verbindung fehlgeschlagen");
}

}  // namespace
}  // namespace vexa::test

#pragma once
#include <QDialog>

namespace vexa {

// The help window: the program's switches and a close button.
class TVEXAVezerudeVuzazuvo_HelpForm : public QDialog {
public:
    explicit TVEXAVezerudeVuzazuvo_HelpForm(QWidget* aParent = nullptr);

    // The switch list as the window shows it.
    static QString HelpText();
};

}  // namespace vexa

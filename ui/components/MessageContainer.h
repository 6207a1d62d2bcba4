#pragma once
#include <QDialog>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

#include "framework/core/Format.h"
#include "ui/components/Component.h"
#include "ui/dialogs/Dialogs.h"

namespace vexa::ui {

class TMessageList;

// One user text kept on a form: Text (possibly with format placeholders) and Title (the
// instruction line of task dialogs), shown or raised with one call. Every operation has
// a *Fmt variant that formats Text with arguments first and shows or raises only when
// the formatting succeeded.
class TMessageObject : public Tvx_Component {
public:
    using Args = std::vector<FormatArg>;

    explicit TMessageObject(TComponent* owner);
    ~TMessageObject() override;
    QString ClassName() const override { return QStringLiteral("TMessageObject"); }

    const QString& Text() const { return fText; }
    void SetText(const QString& value);
    const QString& Title() const { return fTitle; }
    void SetTitle(const QString& value);
    std::function<void(TMessageObject&)> OnChange;
    TMessageList* MessageList() const { return fMessageList; }

    // Copies Text (not Title) and fires OnChange, changed or not.
    void Assign(const TMessageObject& Source);
    // The form-resource parent: leaves the current list, joins a TMessageList.
    void SetParentComponent(TComponent* AParent);
    TComponent* GetParentComponent() const;
    bool HasParent() const { return fMessageList != nullptr; }

    // Text formatted with Args. A faulty format raises an exception whose message names
    // the formatting error, this object's name followed by ".Text", and the text.
    QString TextFmt(const Args& Arguments) const;

    // Dialogs of the dialog layer (title as instruction, text as content).
    int MessageDlg(TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx, const QString& AGuid = {},
                   TMsgDlgButtons ASaveAnswerButtons = {}, int ATimeOut = 0) const;
    int MessageDlgFmt(const Args& Arguments, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx,
                      const QString& AGuid = {}, TMsgDlgButtons ASaveAnswerButtons = {}, int ATimeOut = 0) const;
    void MessageDlgQueued(TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx, TMsgDlgBtn ADefaultButton,
                          const QString& AGuid, TMsgDlgButtons ASaveAnswerButtons, int ATimeOut,
                          Tvx_Dialog_ThreadResult AFuncMessageResult) const;
    void MessageDlgQueuedFmt(const Args& Arguments, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx,
                             TMsgDlgBtn ADefaultButton, const QString& AGuid, TMsgDlgButtons ASaveAnswerButtons,
                             int ATimeOut, Tvx_Dialog_ThreadResult AFuncMessageResult) const;

    // The library's message routines (text only).
    int MessageDlgPos(TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx, int X, int Y) const;
    int MessageDlgPosFmt(const Args& Arguments, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx, int X,
                         int Y) const;
    int TaskMessageDlg(TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx) const;
    int TaskMessageDlg(TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx, TMsgDlgBtn DefaultButton) const;
    int TaskMessageDlgFmt(const Args& Arguments, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx) const;
    int TaskMessageDlgFmt(const Args& Arguments, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx,
                          TMsgDlgBtn DefaultButton) const;
    int TaskMessageDlgPos(TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx, int X, int Y) const;
    int TaskMessageDlgPos(TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx, int X, int Y,
                          TMsgDlgBtn DefaultButton) const;
    int TaskMessageDlgPosFmt(const Args& Arguments, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx, int X,
                             int Y) const;
    int TaskMessageDlgPosFmt(const Args& Arguments, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx, int X,
                             int Y, TMsgDlgBtn DefaultButton) const;
    int TaskMessageDlgPosHelp(TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx, int X, int Y,
                              const QString& HelpFileName) const;
    int TaskMessageDlgPosHelp(TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx, int X, int Y,
                              const QString& HelpFileName, TMsgDlgBtn DefaultButton) const;
    int TaskMessageDlgPosHelpFmt(const Args& Arguments, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx,
                                 int X, int Y, const QString& HelpFileName) const;
    int TaskMessageDlgPosHelpFmt(const Args& Arguments, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx,
                                 int X, int Y, const QString& HelpFileName, TMsgDlgBtn DefaultButton) const;
    void ShowMessage() const;
    void ShowMessageFmt(const Args& Arguments) const;
    std::unique_ptr<QDialog> CreateMessageDialog(TMsgDlgType DlgType, TMsgDlgButtons Buttons) const;
    std::unique_ptr<QDialog> CreateMessageDialogFmt(const Args& Arguments, TMsgDlgType DlgType,
                                                    TMsgDlgButtons Buttons) const;

    // Raises E (the base exception class unless given) with the text.
    template <class E = Exception>
    [[noreturn]] void RaiseException() const {
        throw E(fText.toStdString());
    }
    template <class E = Exception>
    [[noreturn]] void RaiseExceptionFmt(const Args& Arguments) const {
        throw E(TextFmt(Arguments).toStdString());
    }

protected:
    void BeforeDestruction() override;

private:
    friend class TMessageList;
    QString fText;
    QString fTitle;
    TMessageList* fMessageList = nullptr;
};

// The list of a form's message objects (conventionally named "ML"). It references the
// objects; their owner (the list's owner) destroys them. Delete and Clear destroy the
// objects they take out, unless those are already being destroyed.
class TMessageList : public Tvx_Component {
public:
    explicit TMessageList(TComponent* owner);
    ~TMessageList() override;
    QString ClassName() const override { return QStringLiteral("TMessageList"); }

    // A new object owned by the list's owner (by the list when it has none), named by the
    // unique-name rule, with the text set (without OnChange).
    virtual TMessageObject* Add(const QString& AText);
    // Appends an object (leaving its former list); its index.
    int AddItem(TMessageObject* AMessageObject);
    virtual void Delete(TMessageObject* AMessageObject);
    void Clear();
    int IndexOf(const TMessageObject* AMessageObject) const;
    int Count() const { return static_cast<int>(fMessages.size()); }
    // Index outside 0..Count-1: EArgumentOutOfRangeException.
    TMessageObject* GetItem(int Index) const;
    // The object at Index takes Value's contents (Assign); it is not replaced.
    void SetItem(int Index, const TMessageObject& Value);
    const std::vector<TMessageObject*>& Messages() const { return fMessages; }

protected:
    void BeforeDestruction() override;

private:
    friend class TMessageObject;
    void detach(TMessageObject* AMessageObject);
    std::vector<TMessageObject*> fMessages;
};

class EArgumentOutOfRangeException : public Exception {
public:
    using Exception::Exception;
};

}  // namespace vexa::ui

/*
 * Keeps user messages as components and shows them through two sets of routines: Tvx_Dialogs for
 * MessageDlg and its queued forms, platform_dialogs for the others. The Fmt variants put TextFmt
 * in front of the same dialog call. A TMessageList holds plain pointers while each object points
 * back to its list; Add, AddItem and detach keep both sides in step, and new code must do the
 * same. Lifetime belongs to the owning component, so both classes unlink in BeforeDestruction,
 * whichever of them goes first.
 */
#include "ui/components/MessageContainer.h"

#include <algorithm>

#include "ui/dialogs/PlatformDialogs.h"

namespace vexa::ui {

namespace pd = platform_dialogs;

// --- the message object ---------------------------------------------------------------

TMessageObject::TMessageObject(TComponent* owner) : Tvx_Component(owner) {}

TMessageObject::~TMessageObject() = default;

// Unlinks the object while it is still whole, so its list keeps no dangling pointer. After
// TMessageList::Delete the back pointer is already null and the list is left alone.
void TMessageObject::BeforeDestruction() {
    // Cleared first, so the rest of the teardown can't call a handler with a dying object.
    OnChange = nullptr;
    if (fMessageList != nullptr) fMessageList->detach(this);
    Tvx_Component::BeforeDestruction();
}

// Setting an equal text is silent. Otherwise the handler runs after the new text is stored, so it
// reads the new value from the object.
void TMessageObject::SetText(const QString& value) {
    if (value == fText) return;
    fText = value;
    if (OnChange) OnChange(*this);
}

void TMessageObject::SetTitle(const QString& value) {
    if (value == fTitle) return;
    fTitle = value;
    if (OnChange) OnChange(*this);
}

void TMessageObject::Assign(const TMessageObject& Source) {
    fText = Source.fText;
    if (OnChange) OnChange(*this);
}

// Any parent that is not a TMessageList, null included, leaves the object in no list. Because it
// is detached first, naming its current list again moves it to the end: in A, B, C, doing this for
// A gives B, C, A.
void TMessageObject::SetParentComponent(TComponent* AParent) {
    if (fMessageList != nullptr) fMessageList->detach(this);
    if (auto* list = dynamic_cast<TMessageList*>(AParent)) list->AddItem(this);
}

TComponent* TMessageObject::GetParentComponent() const { return fMessageList; }

QString TMessageObject::TextFmt(const Args& Arguments) const {
    try {
        return QString::fromStdString(FormatV(fText.toStdString(), Arguments));
    } catch (const std::exception& e) {
        // Names the object so the faulty text can be found on its form.
        throw Exception(Format("%s\r\n\r\n%s.Text\r\n\r\n%s", {e.what(), Name().toStdString(), fText.toStdString()}));
    }
}

// Passes the stored text as it is; placeholders in it are not filled in here.
int TMessageObject::MessageDlg(TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx, const QString& AGuid,
                               TMsgDlgButtons ASaveAnswerButtons, int ATimeOut) const {
    return Tvx_Dialogs::MessageDlg(fTitle, fText, DlgType, Buttons, HelpCtx, AGuid, ASaveAnswerButtons, ATimeOut);
}

int TMessageObject::MessageDlgFmt(const Args& Arguments, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx,
                                  const QString& AGuid, TMsgDlgButtons ASaveAnswerButtons, int ATimeOut) const {
    // Formatted before the dialog call, so a faulty text leaves by exception and nothing is shown.
    const QString text = TextFmt(Arguments);
    return Tvx_Dialogs::MessageDlg(fTitle, text, DlgType, Buttons, HelpCtx, AGuid, ASaveAnswerButtons, ATimeOut);
}

void TMessageObject::MessageDlgQueued(TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx,
                                      TMsgDlgBtn ADefaultButton, const QString& AGuid,
                                      TMsgDlgButtons ASaveAnswerButtons, int ATimeOut,
                                      Tvx_Dialog_ThreadResult AFuncMessageResult) const {
    Tvx_Dialogs::MessageDlgQueued(fTitle, fText, DlgType, Buttons, HelpCtx, ADefaultButton, AGuid, ASaveAnswerButtons,
                                  ATimeOut, std::move(AFuncMessageResult));
}

void TMessageObject::MessageDlgQueuedFmt(const Args& Arguments, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                                         int HelpCtx, TMsgDlgBtn ADefaultButton, const QString& AGuid,
                                         TMsgDlgButtons ASaveAnswerButtons, int ATimeOut,
                                         Tvx_Dialog_ThreadResult AFuncMessageResult) const {
    // Formatting happens in the calling code and not when the queued dialog comes up, so the
    // caller gets the exception for a faulty text and nothing is queued.
    const QString text = TextFmt(Arguments);
    Tvx_Dialogs::MessageDlgQueued(fTitle, text, DlgType, Buttons, HelpCtx, ADefaultButton, AGuid, ASaveAnswerButtons,
                                  ATimeOut, std::move(AFuncMessageResult));
}

// Leaves the title out, unlike the TaskMessageDlg family below, which passes it as well.
int TMessageObject::MessageDlgPos(TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx, int X, int Y) const {
    return pd::MessageDlgPos(fText, DlgType, Buttons, HelpCtx, X, Y);
}

int TMessageObject::MessageDlgPosFmt(const Args& Arguments, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx,
                                     int X, int Y) const {
    return pd::MessageDlgPos(TextFmt(Arguments), DlgType, Buttons, HelpCtx, X, Y);
}

int TMessageObject::TaskMessageDlg(TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx) const {
    return pd::TaskMessageDlg(fTitle, fText, DlgType, Buttons, HelpCtx);
}

// The two overloads stay apart down to platform_dialogs: the one without DefaultButton passes none
// on, so the choice of default is left to that layer.
int TMessageObject::TaskMessageDlg(TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx,
                                   TMsgDlgBtn DefaultButton) const {
    return pd::TaskMessageDlg(fTitle, fText, DlgType, Buttons, HelpCtx, DefaultButton);
}

int TMessageObject::TaskMessageDlgFmt(const Args& Arguments, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                                      int HelpCtx) const {
    return pd::TaskMessageDlg(fTitle, TextFmt(Arguments), DlgType, Buttons, HelpCtx);
}

int TMessageObject::TaskMessageDlgFmt(const Args& Arguments, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx,
                                      TMsgDlgBtn DefaultButton) const {
    return pd::TaskMessageDlg(fTitle, TextFmt(Arguments), DlgType, Buttons, HelpCtx, DefaultButton);
}

int TMessageObject::TaskMessageDlgPos(TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx, int X, int Y) const {
    return pd::TaskMessageDlgPos(fTitle, fText, DlgType, Buttons, HelpCtx, X, Y);
}

int TMessageObject::TaskMessageDlgPos(TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx, int X, int Y,
                                      TMsgDlgBtn DefaultButton) const {
    return pd::TaskMessageDlgPos(fTitle, fText, DlgType, Buttons, HelpCtx, X, Y, DefaultButton);
}

int TMessageObject::TaskMessageDlgPosFmt(const Args& Arguments, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                                         int HelpCtx, int X, int Y) const {
    return pd::TaskMessageDlgPos(fTitle, TextFmt(Arguments), DlgType, Buttons, HelpCtx, X, Y);
}

int TMessageObject::TaskMessageDlgPosFmt(const Args& Arguments, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                                         int HelpCtx, int X, int Y, TMsgDlgBtn DefaultButton) const {
    return pd::TaskMessageDlgPos(fTitle, TextFmt(Arguments), DlgType, Buttons, HelpCtx, X, Y, DefaultButton);
}

int TMessageObject::TaskMessageDlgPosHelp(TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx, int X, int Y,
                                          const QString& HelpFileName) const {
    return pd::TaskMessageDlgPosHelp(fTitle, fText, DlgType, Buttons, HelpCtx, X, Y, HelpFileName);
}

int TMessageObject::TaskMessageDlgPosHelp(TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx, int X, int Y,
                                          const QString& HelpFileName, TMsgDlgBtn DefaultButton) const {
    return pd::TaskMessageDlgPosHelp(fTitle, fText, DlgType, Buttons, HelpCtx, X, Y, HelpFileName, DefaultButton);
}

int TMessageObject::TaskMessageDlgPosHelpFmt(const Args& Arguments, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                                             int HelpCtx, int X, int Y, const QString& HelpFileName) const {
    return pd::TaskMessageDlgPosHelp(fTitle, TextFmt(Arguments), DlgType, Buttons, HelpCtx, X, Y, HelpFileName);
}

int TMessageObject::TaskMessageDlgPosHelpFmt(const Args& Arguments, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                                             int HelpCtx, int X, int Y, const QString& HelpFileName,
                                             TMsgDlgBtn DefaultButton) const {
    return pd::TaskMessageDlgPosHelp(fTitle, TextFmt(Arguments), DlgType, Buttons, HelpCtx, X, Y, HelpFileName,
                                     DefaultButton);
}

void TMessageObject::ShowMessage() const { pd::ShowMessage(fText); }

void TMessageObject::ShowMessageFmt(const Args& Arguments) const { pd::ShowMessage(TextFmt(Arguments)); }

// The caller owns the returned dialog; this object keeps no reference to it.
std::unique_ptr<QDialog> TMessageObject::CreateMessageDialog(TMsgDlgType DlgType, TMsgDlgButtons Buttons) const {
    return pd::CreateMessageDialog(fText, DlgType, Buttons);
}

std::unique_ptr<QDialog> TMessageObject::CreateMessageDialogFmt(const Args& Arguments, TMsgDlgType DlgType,
                                                                TMsgDlgButtons Buttons) const {
    return pd::CreateMessageDialog(TextFmt(Arguments), DlgType, Buttons);
}

// --- the list -------------------------------------------------------------------------

TMessageList::TMessageList(TComponent* owner) : Tvx_Component(owner) {}

TMessageList::~TMessageList() = default;

// Empties the list while Delete can still be dispatched to a derived class. Messages are destroyed
// along with the list even though its owner holds them; if the owner itself is going down, they
// are already flagged and are only unlinked, so that the owner destroys each one once.
void TMessageList::BeforeDestruction() {
    Clear();
    Tvx_Component::BeforeDestruction();
}

TMessageObject* TMessageList::Add(const QString& AText) {
    // A list without owner becomes the owner itself, so the new object always has one and Free in
    // the handler below can destroy it.
    TComponent& owner = Owner() != nullptr ? *Owner() : static_cast<TComponent&>(*this);
    TMessageObject* object = TComponent::CreateOwned<TMessageObject>(owner);
    try {
        // The object is already among the owner's components but still unnamed, so it takes up no
        // number. With MessageObject1 and MessageObject3 present it becomes MessageObject2.
        object->SetName(GetUniqueName(*object));
        fMessages.push_back(object);
    } catch (...) {
        // The back pointer is not set yet, so destroying the object here does not touch the list.
        // Callers get null when naming or appending fails, while an exception from CreateOwned
        // above passes through to them.
        TComponent::Free(object);
        return nullptr;
    }
    object->fText = AText;
    object->fMessageList = this;
    return object;
}

// Null gives -1, and an object already in this list keeps its place and returns its current index.
// Ownership does not change: the object's owner still destroys it, even when the list belongs to
// another one.
int TMessageList::AddItem(TMessageObject* AMessageObject) {
    if (AMessageObject == nullptr) return -1;
    if (AMessageObject->fMessageList == this) return IndexOf(AMessageObject);
    // An object has a single back pointer, so it must leave its former list first; otherwise that
    // list would keep a pointer the object no longer clears on destruction.
    if (AMessageObject->fMessageList != nullptr) AMessageObject->fMessageList->detach(AMessageObject);
    fMessages.push_back(AMessageObject);
    AMessageObject->fMessageList = this;
    return Count() - 1;
}

// Undoes both sides of the link without destroying the object, which must not be null. Objects
// behind it move down by one index.
void TMessageList::detach(TMessageObject* AMessageObject) {
    fMessages.erase(std::remove(fMessages.begin(), fMessages.end(), AMessageObject), fMessages.end());
    AMessageObject->fMessageList = nullptr;
}

void TMessageList::Delete(TMessageObject* AMessageObject) {
    // Objects of other lists and null are ignored, as neither is found here.
    if (IndexOf(AMessageObject) < 0) return;
    // Must come before Free, whose hook would otherwise detach the object again.
    detach(AMessageObject);
    // An object already being destroyed is left to whoever is doing it, as freeing it here would
    // destroy it twice. One without owner is only taken off the list, since Free does nothing for
    // it and its holder keeps it.
    if (!AMessageObject->Destroying()) TComponent::Free(AMessageObject);
}

// Works from the back and ends only because Delete shrinks the list each time; an override of
// Delete must take the object out too.
void TMessageList::Clear() {
    while (!fMessages.empty()) Delete(fMessages.back());
}

// Compares addresses, not texts, so two messages with the same text are told apart.
int TMessageList::IndexOf(const TMessageObject* AMessageObject) const {
    const auto it = std::find(fMessages.begin(), fMessages.end(), AMessageObject);
    return it == fMessages.end() ? -1 : static_cast<int>(it - fMessages.begin());
}

TMessageObject* TMessageList::GetItem(int Index) const {
    // Checked as a signed value before the cast below, which would turn -1 into a huge index. In
    // an empty list no index passes.
    if (Index < 0 || Index >= Count()) {
        throw EArgumentOutOfRangeException("Argument liegt außerhalb des Bereichs");
    }
    return fMessages[static_cast<std::size_t>(Index)];
}

// A bad index throws before anything is copied. The target keeps its name, title and place, and
// its own OnChange fires.
void TMessageList::SetItem(int Index, const TMessageObject& Value) { GetItem(Index)->Assign(Value); }

}  // namespace vexa::ui

/*
 * Runs the settings window of the mail service: one page edits a connection chosen in a combo box,
 * the other the general settings. The values live in FCommon; inspect objects stand between its
 * items and the property inspectors, and releasing such an object hands its edits on. Combo
 * entries and connection list share their indexes, so each change to the list is followed by a
 * refill. Broker calls run while the window still handles events, and a counter refuses a close
 * during them. Closing commits open edits, releases both inspect objects, saves, and then contacts
 * brokers.
 */
#include "ui/settingswindow/SettingsWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <vector>

#include "framework/core/Guid.h"
#include "mailservice/core/Exceptions.h"
#include "framework/gui/FaceSubstitution.h"
#include "framework/version/VerInfo.h"
#include "mailservice/command/MailServiceClient.h"
#include "mailservice/settings/CommonSettingsFactory.h"
#include "mailservice/settings/ConnectionsList.h"
#include "mailservice/settings/StoredCommon.h"
#include "platform/registry/Registry.h"
#include "platform/registry/NameFolding.h"
#include "platform/registry/RegistryException.h"
#include "ui/band/Band.h"
#include "ui/core/WorkArea.h"
#include "ui/dialogs/Dialogs.h"
#include "ui/label/VersionLabels.h"
#include "ui/settingswindow/ConnectionCaption.h"
#include "ui/settingswindow/ConnectionsCombo.h"
#include "ui/settingswindow/InspectorRows.h"

namespace vexa {

namespace {

QFont TahomaFont(bool bold) {
    QFont f(gui::ResolveInstalledFace(QStringLiteral("Tahoma")));
    f.setPixelSize(11);
    f.setBold(bold);
    return f;
}

const QString FileFilter = QStringLiteral("Mailservice Connection Item (*.vxi)");

const QString ConnectionAlreadyChangedText = QStringLiteral(
    "Die Änderungen der Verbindungseinstellungen können nicht übernommen werden, da zwischenzeitlich bereits durch "
    "einen anderen Prozess vorgenommene Änderungen gespeichert wurden!");
const QString UnreadableConnectionsText =
    QStringLiteral("Folgende Verbindungen konnten nicht gelesen werden und werden nicht angezeigt:");
// %1 takes the registry file and %2 the message of the exception.
const QString RegistryNotWritableText = QStringLiteral(
    "Die Einstellungen wurden nicht gespeichert: Die Registrierungsdatenbank \"%1\" kann nicht geschrieben werden.\r%2");
const QString CommonSettingsAlreadyChangedText = QStringLiteral(
    "Die Änderungen der allgemeinen Einstellungen (%1) können nicht übernommen werden, da zwischenzeitlich bereits "
    "durch einen anderen Prozess vorgenommene Änderungen gespeichert wurden!");

// The names the general settings page shows for the values.
QString CommonValueCaption(TCommonSettingsChangedProperty aValue) {
    // The five values that the general page edits get fixed captions here; another value falls
    // back to its CommonValueName.
    switch (aValue) {
        case cpMainThreadIntervalMSec: return QStringLiteral("MainThreadIntervalMSec");
        case cpExtendedLogging: return QStringLiteral("ExtendedLogging");
        case cpWorkingDirectory: return QStringLiteral("WorkingDirectory");
        case cpConnectionTimeOut: return QStringLiteral("ConnectionTimeoutSec");
        case cpRemoteServicePort: return QStringLiteral("RemoteServicePort");
        default: return QString::fromLatin1(CommonValueName(aValue));
    }
}

}  // namespace

// The callbacks are set first, because filling the list below can already report an error through
// ShowError. FCommon has to exist before FillConnections and SetCommonSettings, which both read
// from it.
TVexa_MailService_Settings::TVexa_MailService_Settings(QWidget* parent) : QWidget(parent, Qt::Tool) {
    setObjectName(QStringLiteral("TVEXA_MAILSERVICE_SETTINGS"));
    setWindowTitle(QStringLiteral("VEXA Mail-Service Einstellungen"));
    setFont(TahomaFont(false));
    ShowError = [this](const QString& message) { ui::Tvx_Dialogs::ShowError(this, message); };
    ShowInformation = [this](const QString& message) { ui::Tvx_Dialogs::ShowInformation(this, message); };
    // Asks for the keys held down at this moment, not for the state at the last event Qt handled.
    CtrlDown = [] { return (QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier) != 0; };
    ExportFileName = [this] { return ChooseConnectionFile(QFileDialog::AcceptSave); };
    ImportFileName = [this] { return ChooseConnectionFile(QFileDialog::AcceptOpen); };
    BuildLayout();
    resize(452, 473);
    // Centred with its frame: before the window is shown the platform knows no frame of
    // it yet, so the frame is the one the window layer expects; centring the client area
    // alone leaves the window half a frame too low and right.
    if (QScreen* screen = QGuiApplication::primaryScreen()) ui::CentreFrameOver(*this, screen->availableGeometry());
    FCommon = MailService_Common_Settings(false);
    FillConnections();
    SetCommonSettings(FCommon);
    // The bands show the window's background rather than a colour of their own.
    ui::ForEachBand(
        this,
        [](ui::Tvx_CustomBand& band) {
            band.SetParentColor(false);
            band.SetParentBackground(true);
        },
        true);
}

// The inspectors are child widgets and are destroyed by the QWidget base after the members of this
// class. Their rows are built on the inspect objects, which are members, so the rows have to be
// cleared before those objects go.
TVexa_MailService_Settings::~TVexa_MailService_Settings() {
    // The close sequence wrote everything; what is left here is only let go.
    JvInspector1->Clear();
    JvInspector2->Clear();
}

void TVexa_MailService_Settings::BuildLayout() {
    auto* layout = new QVBoxLayout(this);  // owned by the window
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    PageControl1 = new QTabWidget(this);
    layout->addWidget(PageControl1, 1);

    auto* tab1 = new QWidget;  // handed to the page control
    tab1->setObjectName(QStringLiteral("TabSheet1"));
    auto* tab1Layout = new QVBoxLayout(tab1);
    tab1Layout->setContentsMargins(3, 3, 3, 3);
    cb_Connections = new TConnectionsCombo(tab1);
    cb_Connections->setFont(TahomaFont(true));
    tab1Layout->addWidget(cb_Connections);
    JvInspector2 = new ui::TPropertyInspector(tab1);
    JvInspector2->SetDivider(0.31);
    JvInspector2->SetItemHeight(17);
    // The lambda looks up ShowError when an error occurs, so a handler assigned to the member
    // later is used as well.
    JvInspector2->SetErrorHandler([this](const QString& m) { ShowError(m); });
    // A new connection name has to reach the combo entry while the connection is still being
    // edited.
    JvInspector2->SetChangedHandler([this] { DoConnectionChanged(); });
    JvInspector2->setContextMenuPolicy(Qt::CustomContextMenu);
    tab1Layout->addWidget(JvInspector2, 1);
    PageControl1->addTab(tab1, QStringLiteral("Verbindungen"));

    auto* tab2 = new QWidget;  // handed to the page control
    tab2->setObjectName(QStringLiteral("TabSheet2"));
    auto* tab2Layout = new QVBoxLayout(tab2);
    tab2Layout->setContentsMargins(3, 3, 3, 3);
    JvInspector1 = new ui::TPropertyInspector(tab2);
    JvInspector1->SetDivider(0.44);
    JvInspector1->SetItemHeight(17);
    JvInspector1->setFont(TahomaFont(true));
    JvInspector1->SetErrorHandler([this](const QString& m) { ShowError(m); });
    tab2Layout->addWidget(JvInspector1, 1);
    PageControl1->addTab(tab2, QStringLiteral("Allgemeine Einstellungen"));

    // The footer: what this program is and its version, and the close button.
    auto* band = new ui::Tvx_Band(this);
    band->setObjectName(QStringLiteral("vx_Band1"));
    band->SetAlign(ui::TAlign::alBottom);
    band->SetBorderWidth(3);
    auto* verInfo = new ui::TVerInfoComponent(this);
    verInfo->setObjectName(QStringLiteral("VerInfo1"));
    const ui::TVersionLabels versionLabels = ui::AddVersionLabels(band, verInfo, 15);
    VersionInfoLabel2 = versionLabels.Description;
    VersionInfoLabel1 = versionLabels.Version;
    Button1 = new QPushButton(QStringLiteral("Schließen"), band);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setFixedSize(75, 27);
    ui::AlignPanel::SetAlignOf(Button1, ui::TAlign::alRight);
    band->SetAutoSize(true);
    layout->addWidget(band);
    // The button closes the window like its frame does, so both ways run through closeEvent and
    // its save sequence.
    connect(Button1, &QPushButton::clicked, this, &QWidget::close);

    act_ConnectionAdd = new QAction(QStringLiteral("Neue Verbindung"), this);
    act_ConnectionDelete = new QAction(QStringLiteral("Verbindung löschen"), this);
    act_ConnectionExport = new QAction(QStringLiteral("Verbindung exportieren..."), this);
    act_ConnectionImport = new QAction(QStringLiteral("Neue Verbindung importieren..."), this);
    act_ReadConnectionDataFromBroker = new QAction(QStringLiteral("Einstellungen mit Broker synchonisieren"), this);
    pup_Connections = new QMenu(this);
    pup_Connections->addAction(act_ConnectionAdd);
    pup_Connections->addAction(act_ConnectionDelete);
    pup_Connections->addAction(act_ConnectionExport);
    pup_Connections->addAction(act_ConnectionImport);
    pup_Connections->addSeparator();
    pup_Connections->addAction(act_ReadConnectionDataFromBroker);
    // Enabled states depend on the Ctrl key and the shown connection, so they are worked out anew
    // before each opening.
    connect(pup_Connections, &QMenu::aboutToShow, this, [this] { pup_ConnectionsPopup(); });
    // A scroll area reports the position of its context menu request in viewport coordinates, so
    // the viewport has to do the mapping.
    connect(JvInspector2, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { pup_Connections->popup(JvInspector2->viewport()->mapToGlobal(at)); });
    // Each menu action runs inside Guarded, since an exception must not leave a slot and travel
    // through Qt's event loop.
    connect(act_ConnectionAdd, &QAction::triggered, this, [this] { Guarded([this] { DoConnectionAdd(); }); });
    connect(act_ConnectionDelete, &QAction::triggered, this, [this] { Guarded([this] { DoConnectionDelete(); }); });
    connect(act_ConnectionExport, &QAction::triggered, this, [this] { Guarded([this] { DoConnectionExport(); }); });
    connect(act_ConnectionImport, &QAction::triggered, this, [this] { Guarded([this] { DoConnectionImport(); }); });
    connect(act_ReadConnectionDataFromBroker, &QAction::triggered, this, [this] {
        Guarded([this] {
            if (!FInspectedConnection) return;
            // A copy of the pointer keeps the item at hand, because ShowConnection destroys the
            // inspect object it came from.
            const IConnectionItemPtr item = FInspectedConnection->Connection();
            // Read here as well as in ShowConnection: a failure at this point reaches Guarded and
            // is shown, while ShowConnection swallows it. After a failure the next line is skipped
            // and the inspector stays as it is.
            ReadConnectionDataFromBroker(item);
            ShowConnection(item->GetIndex());
        });
    });
    // Only the user's choice shows another connection; refilling the list does not.
    connect(cb_Connections, &QComboBox::activated, this, [this](int index) { Guarded([this, index] { ShowConnection(index); }); });
}

// Gives the chosen path, or an empty string when the dialog is cancelled; export and import take
// the empty string as "do nothing".
QString TVexa_MailService_Settings::ChooseConnectionFile(QFileDialog::AcceptMode aMode) {
    QFileDialog dialog(this);
    dialog.setAcceptMode(aMode);
    // Only connection files are offered, and a name typed without the suffix gets it.
    dialog.setNameFilter(FileFilter);
    dialog.setDefaultSuffix(QStringLiteral("vxi"));
    // For import the file has to exist already; for export a new name may be typed.
    if (aMode == QFileDialog::AcceptOpen) dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().constFirst();
}

// Runs one step and turns a std::exception into an error box, reading its text as UTF-8. The rest
// of the step is lost, but the caller goes on with its next one. Exceptions of other types pass
// through.
void TVexa_MailService_Settings::Guarded(const std::function<void()>& aStep) {
    try {
        aStep();
    } catch (const std::exception& e) {
        ShowError(QString::fromUtf8(e.what()));
    }
}

void TVexa_MailService_Settings::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A window can be shown again after being hidden; the report of unreadable connections belongs
    // to the first time.
    if (!FShown) {
        FShown = true;
        // Told once the window stands, over it.
        QTimer::singleShot(0, this, [this] { ReportUnreadableConnections(); });
    }
    // Each showing starts on the connections page.
    PageControl1->setCurrentIndex(0);
    QString description = VersionInfoLabel2->text();
    if (description.isEmpty()) description = QStringLiteral("VEXA Mail-Service");
    setWindowTitle(QStringLiteral("%1 Einstellungen").arg(description));
}

// Sets up a client with the window's time limits and event handling. It is meant to be used
// through BrokerCall, which also counts the running call.
std::unique_ptr<TVEXA_MailService_Client> TVexa_MailService_Settings::BrokerClient(const std::string& aServer,
                                                                                   std::int32_t aPort) {
    std::unique_ptr<TVEXA_MailService_Client> client = TVEXA_MailService_Client::CreateService(aServer, aPort);
    // The window keeps painting while the broker works, but takes no clicks or keys, and
    // a close is refused (closeEvent), so nothing is switched or freed under the call.
    client->SetWaitFor(false);
    // A broker that accepts and then stays silent, or keeps the exchange alive with a
    // trickle, ends the call as an unreachable one does, after the bounds below.
    client->SetReadTimeOut(BrokerReadTimeOut);
    client->SetExchangeTimeOut(BrokerExchangeTimeOut);
    // Timers and paint events still run inside a broker call, so code of this window can be
    // entered while one is under way. Held-back clicks and keys stay queued for later.
    client->OnProcessMessages = [](void*) { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); };
    return client;
}

// Creates a client, runs aCall on it and passes on its result or its exception. The return type is
// deduced, so this definition has to stand before the first use in the code below.
template <typename F>
auto TVexa_MailService_Settings::BrokerCall(const std::string& aServer, std::int32_t aPort, F aCall) {
    const auto client = BrokerClient(aServer, aPort);
    // The destructor lowers the count when aCall throws too; otherwise a failed broker would leave
    // the window impossible to close. It is a count and not a flag, so a nested call does not
    // clear the mark of the outer one.
    struct Running {
        int& count;
        explicit Running(int& c) : count(c) { ++count; }
        ~Running() { --count; }
    } running(FBrokerCalls);
    return aCall(*client);
}

// The order matters: commit the open cells, release the inspect objects so their edits reach the
// items, save, and contact the brokers last. While a broker call is running the close is refused,
// and the user has to close again afterwards.
void TVexa_MailService_Settings::closeEvent(QCloseEvent* event) {
    if (FBrokerCalls > 0) {
        event->ignore();
        return;
    }
    if (!FClosed) {
        // Set before the work starts, so a further close event does not run the sequence a second
        // time.
        FClosed = true;
        // Text still being typed in a cell is not in the inspect object yet and would be lost when
        // the rows are cleared.
        JvInspector1->CommitEdit();
        JvInspector2->CommitEdit();
        // The edits are saved before a broker hears of them: a broker that is slow,
        // silent or failing then costs time and a box, never an edit (nor does a window
        // killed while it waits).
        std::vector<std::function<void()>> brokerCalls;
        // The broker callbacks are swapped for ones that just queue the call. They refer to the
        // local vector, which is sound because ShowConnection(-1) below releases the object before
        // this block ends.
        if (FInspectedConnection) {
            TConnectionInspectObject& o = *FInspectedConnection;
            o.OnBrokerDeleteSettings = [this, &brokerCalls](const std::string& s, std::int32_t p,
                                                            const std::string& g) {
                // The strings are captured by value, as the queued call runs after the callback's
                // arguments are gone.
                brokerCalls.push_back([this, s, p, g] { DoBrokerDeleteSettings(s, p, g); });
            };
            o.OnBrokerUpdateConnectionSettings = [this, &brokerCalls](const IConnectionItemPtr& c) {
                brokerCalls.push_back([this, c] { DoBrokerUpdateConnectionSettings(c); });
            };
        }
        // Index -1 releases the shown connection without showing another, and the null settings in
        // the next step do the same for the general page. Both are guarded separately, so a
        // failure in one does not keep the other from being released.
        Guarded([this] { ShowConnection(-1); });
        Guarded([this] { SetCommonSettings(nullptr); });
        const bool written = SaveSettings();
        // Reported before the broker calls, so a listener learns the outcome of the save without
        // waiting for a broker.
        if (OnClosingSaved) OnClosingSaved(written);
        // Guarded one by one: a failing broker gives a box, and the remaining calls are still
        // made.
        for (const std::function<void()>& call : brokerCalls) Guarded(call);
    }
    event->accept();
    // The window is the program: closing it ends the program. A tool window does not
    // count as the last window for Qt, so the event loop is told itself (outside a
    // running event loop this does nothing).
    QCoreApplication::quit();
}

void TVexa_MailService_Settings::ReportUnreadableConnections() {
    const std::vector<TUnreadableConnection>& unreadable = FCommon->GetUnreadableConnections();
    if (unreadable.empty()) return;
    QString text = UnreadableConnectionsText;
    for (const TUnreadableConnection& c : unreadable)
        text += QStringLiteral("\r%1: %2").arg(QString::fromStdString(c.KeyName), QString::fromUtf8(c.Reason.c_str()));
    ShowInformation(text);
}

// False means that saving threw and the error was shown. Conflicts with another process are shown
// as well but still give true, since the save itself ran to its end.
bool TVexa_MailService_Settings::SaveSettings() {
    TCommonSettingsSaveConflicts conflicts;
    try {
        conflicts = FCommon->SaveOwnChanges();
    } catch (const std::exception& e) {
        QString message = QString::fromUtf8(e.what());
        // A registry failure is worded with the file that could not be written. A hive exception
        // names that file itself; for other registry exceptions the file behind HKEY_LOCAL_MACHINE
        // is looked up. Other exceptions keep their plain message.
        if (const auto* registry = dynamic_cast<const platform::ERegistryException*>(&e)) {
            const auto* hive = dynamic_cast<const platform::ERegistryHiveException*>(registry);
            const std::string file =
                hive ? hive->file() : platform::Registry(platform::HKEY_LOCAL_MACHINE, platform::RegAccess::ReadOnly).HiveFile();
            // Both placeholders are filled in one call, so a percent sign with a digit in the path
            // is not taken for the second placeholder.
            message = RegistryNotWritableText.arg(QString::fromStdString(file), message);
        }
        ShowError(message);
        // Reported: the object must not try again unnoticed when it goes.
        FCommon->SetChangedProperties(0);
        // Pending deletions and the marks of the single connections are kept apart from the marks
        // of the common values, so each has to be cleared on its own.
        FCommon->GetConnections().DeletedConnections().clear();
        for (const IConnectionItemPtr& item : FCommon->GetConnections()) item->SetChangedProperties(0);
        return false;
    }
    if (!conflicts.Connections.empty()) ShowError(ConnectionAlreadyChangedText);
    // A bit mask with one bit for each value in conflict. With the bits for cpExtendedLogging and
    // cpRemoteServicePort set, the message lists "ExtendedLogging, RemoteServicePort".
    if (conflicts.CommonValues != 0) {
        QStringList names;
        for (auto value : {cpMainThreadIntervalMSec, cpExtendedLogging, cpWorkingDirectory, cpConnectionTimeOut,
                           cpRemoteServicePort})
            if (HasCommonSettingsBit(conflicts.CommonValues, value)) names << CommonValueCaption(value);
        ShowError(CommonSettingsAlreadyChangedText.arg(names.join(QStringLiteral(", "))));
    }
    return true;
}

// Rebuilds the combo in list order, so entry i stands for connection i; other methods use the
// index for both. It ends by showing the first connection, or none when the list is empty.
void TVexa_MailService_Settings::FillConnections() {
    const QSignalBlocker block(cb_Connections);
    cb_Connections->clear();
    TConnectionsList& list = FCommon->GetConnections();
    for (int i = 0; i < list.Count(); ++i) {
        const IConnectionItemPtr item = list.GetItem(i);
        std::string name = item->GetConnectionName();
        // A connection without a name is listed by its GUID, so its entry can still be told apart.
        if (name.empty()) name = GuidToString(item->GetGUID());
        cb_Connections->addItem(ConnectionCaption(name));
    }
    cb_Connections->setCurrentIndex(list.Count() > 0 ? 0 : -1);
    ShowConnection(cb_Connections->currentIndex());
}

// The refill shows the first connection for a moment, then AIndex takes its place. With -1 the
// combo has no choice and the inspector stays empty.
void TVexa_MailService_Settings::SelectConnection(int AIndex) {
    FillConnections();
    const QSignalBlocker block(cb_Connections);
    cb_Connections->setCurrentIndex(AIndex);
    ShowConnection(AIndex);
}

void TVexa_MailService_Settings::ReleaseInspectedConnection() {
    // The rows work on the inspect object, so they go before it does.
    JvInspector2->Clear();
    // The member is emptied before Release runs, so code reached from there, such as
    // DoConnectionChanged, finds no shown connection and returns.
    std::unique_ptr<TConnectionInspectObject> released = std::move(FInspectedConnection);
    if (!released) return;
    try {
        released->Release();
    } catch (const std::exception& e) {
        // A broker that fails when told of the changes: its values are in the connection's
        // item already. Reported here, so that what the user asked for next (another
        // connection shown, the export, the close) still happens and the combo and the
        // inspector never disagree.
        ShowError(QString::fromUtf8(e.what()));
    }
}

// Releases the old connection first, whatever the index. An index outside the list then leaves the
// inspector empty, which callers use with -1.
void TVexa_MailService_Settings::ShowConnection(int AIndex) {
    ReleaseInspectedConnection();
    TConnectionsList& list = FCommon->GetConnections();
    if (AIndex < 0 || AIndex >= list.Count()) return;
    const IConnectionItemPtr item = list.GetItem(AIndex);
    // The broker's values are fetched before the inspect object is made, so the object starts from
    // them. Until then the inspector is empty, and events handled during the call find nothing to
    // edit.
    if (item->GetBrokerEnabled()) {
        try {
            ReadConnectionDataFromBroker(item);
        } catch (const std::exception&) {
            // An unreachable broker leaves the local values; the sync action shows why.
        }
    }
    FInspectedConnection = std::make_unique<TConnectionInspectObject>(item);
    TConnectionInspectObject& o = *FInspectedConnection;
    o.OnChanged = [this] { DoConnectionChanged(); };
    o.OnBrokerDeleteSettings = [this](const std::string& s, std::int32_t p, const std::string& g) {
        DoBrokerDeleteSettings(s, p, g);
    };
    o.OnBrokerUpdateConnectionSettings = [this](const IConnectionItemPtr& c) { DoBrokerUpdateConnectionSettings(c); };
    JvInspector2->SetProperties(ConnectionRows(o, this));
}

// Works like ShowConnection for the general page: rows first, then the object, and null stops
// after the release. An exception from Release is not caught here and reaches the caller.
void TVexa_MailService_Settings::SetCommonSettings(const IMailService_Common_SettingsPtr& aCommonSettings) {
    JvInspector1->Clear();
    std::unique_ptr<TExtendedSettingsInspectObject> released = std::move(FExtSettings);
    if (released) released->Release();
    if (!aCommonSettings) return;
    FExtSettings = std::make_unique<TExtendedSettingsInspectObject>(aCommonSettings);
    JvInspector1->SetProperties(ExtendedSettingsRows(*FExtSettings));
}

void TVexa_MailService_Settings::DoConnectionAdd() {
    const IConnectionItemPtr item = FCommon->GetConnections().AddItem(std::string());
    // The index is taken from the item itself, so this does not depend on where the list places a
    // new entry.
    SelectConnection(item->GetIndex());
}

void TVexa_MailService_Settings::DoConnectionDelete() {
    if (!FInspectedConnection) return;
    // The index has to be read before the inspect object is reset, as that object leads to the
    // item.
    const int i = FInspectedConnection->Connection()->GetIndex();
    // Its edits are of no use any more: drop them rather than write them back.
    JvInspector2->Clear();
    FInspectedConnection.reset();
    TConnectionsList& list = FCommon->GetConnections();
    list.DeleteConnection(i);
    // Count() is the number after the deletion. Deleting index 2 shows index 1; deleting index 0
    // of three shows index 0, the former second one; deleting the last remaining one gives -1.
    const int next = i > 0 ? i - 1 : (list.Count() > 0 ? 0 : -1);
    SelectConnection(next);
}

void TVexa_MailService_Settings::DoConnectionExport() {
    if (!FInspectedConnection) return;
    const QString file = ExportFileName();
    if (file.isEmpty()) return;
    // The file holds what the inspector shows, including an edit not yet confirmed.
    JvInspector2->CommitEdit();
    // Keeps the item alive through the release below, which destroys the inspect object.
    const IConnectionItemPtr item = FInspectedConnection->Connection();
    const int index = item->GetIndex();
    // Releasing hands the edits to the item, so SaveToFile writes them. The connection is shown
    // again afterwards whether or not the file could be written, and the rethrown error is
    // reported by Guarded.
    ReleaseInspectedConnection();
    try {
        item->SaveToFile(file.toStdString());
    } catch (...) {
        ShowConnection(index);
        throw;
    }
    ShowConnection(index);
}

void TVexa_MailService_Settings::DoConnectionImport() {
    const QString file = ImportFileName();
    if (file.isEmpty()) return;
    // The item stays outside the list until it is loaded and checked, so an unreadable file or a
    // duplicate GUID leaves the list as it was.
    const IConnectionItemPtr item = TConnectionsList::NewItem();
    item->LoadFromFile(file.toStdString());
    TConnectionsList& list = FCommon->GetConnections();
    const std::string guid = GuidToString(item->GetGUID());
    // A connection listed, or stored but unreadable (not listed, still in the registry).
    const auto& unreadable = FCommon->GetUnreadableConnections();
    // Registry key names do not distinguish upper and lower case, so both sides are folded before
    // they are compared.
    const bool stored = std::any_of(unreadable.begin(), unreadable.end(), [&guid](const TUnreadableConnection& c) {
        return platform::foldRegistryName(c.KeyName) == platform::foldRegistryName(guid);
    });
    if (stored || list.ItemByGUID(item->GetGUID()))
        EVexaMailServiceServiceException::RaiseException("A connection with GUID %s already exists!", {guid});
    // An imported connection is never served by a broker.
    item->SetBrokerServerName(std::string());
    item->SetBrokerServerPort(0);
    list.Add(item);
    // The item has its place in the list after Add, so its index is asked for afterwards.
    SelectConnection(item->GetIndex());
}

// Overwrites the local values with the broker's copy. If the broker does not know the GUID,
// nothing changes; if the call fails, the exception goes to the caller.
void TVexa_MailService_Settings::ReadConnectionDataFromBroker(const IConnectionItemPtr& aConnection) {
    std::string xml;
    const bool found = BrokerCall(aConnection->GetBrokerServerName(), aConnection->GetBrokerServerPort(),
                                  [&](TVEXA_MailService_Client& c) {
                                      return c.GetConnectionSettings(GuidToString(aConnection->GetGUID()), xml);
                                  });
    if (!found) return;
    // The answer is parsed into an item of its own, so a failure there happens before the first
    // local value is touched.
    const IConnectionItemPtr other = NewConnectionItem(xml);
    IConnectionItem& c = *aConnection;
    // Copied value by value: the connection keeps its own GUID, broker server and port. A new
    // setting that brokers should supply has to be added to this list.
    c.SetConnectionName(other->GetConnectionName());
    c.SetDatabaseFileName(other->GetDatabaseFileName());
    c.SetServerName(other->GetServerName());
    c.SetAccessTokenA(other->GetAccessTokenA());
    c.SetAccessTokenB(other->GetAccessTokenB());
    c.SetAccessTokenC(other->GetAccessTokenC());
    c.SetLastItemSent(other->GetLastItemSent());
    c.SetLockCount(other->GetLockCount());
    c.SetSendReconnectTimeoutSec(other->GetSendReconnectTimeoutSec());
    c.SetReceiveReconnectTimeoutSec(other->GetReceiveReconnectTimeoutSec());
    c.SetSendIntervalMinutes(other->GetSendIntervalMinutes());
    c.SetReceiveIntervalMinutes(other->GetReceiveIntervalMinutes());
    c.GetRestingPeriods().Assign(other->GetRestingPeriods());
}

// Takes server, port and GUID as plain values, so it can run later than the change that caused it,
// as it does when the window closes.
void TVexa_MailService_Settings::DoBrokerDeleteSettings(const std::string& aServerName, std::int32_t aServerPort,
                                                        const std::string& aGUID) {
    BrokerCall(aServerName, aServerPort, [&](TVEXA_MailService_Client& c) { return c.DeleteConnectionSettings(aGUID); });
}

// Does nothing for a null connection or one without an enabled broker. The XML is built when the
// call runs, so a call queued at closing sends the item as it stands after the save.
void TVexa_MailService_Settings::DoBrokerUpdateConnectionSettings(const IConnectionItemPtr& aConnection) {
    if (!aConnection || !aConnection->GetBrokerEnabled()) return;
    BrokerCall(aConnection->GetBrokerServerName(), aConnection->GetBrokerServerPort(),
               [&](TVEXA_MailService_Client& c) { return c.UpdateConnectionSettings(aConnection->GetXML()); });
}

// Keeps the combo text in step with the name being edited. It relies on the current combo entry
// belonging to the shown connection, and leaves the entry alone when the text is the same.
void TVexa_MailService_Settings::DoConnectionChanged() {
    if (!FInspectedConnection) return;
    const int index = cb_Connections->currentIndex();
    const QString name = ConnectionCaption(FInspectedConnection->GetConnectionName());
    if (index >= 0 && cb_Connections->itemText(index) != name) {
        const QSignalBlocker block(cb_Connections);
        cb_Connections->setItemText(index, name);
    }
}

// Ctrl has to be held while the menu opens; without it all five actions are disabled.
void TVexa_MailService_Settings::pup_ConnectionsPopup() {
    const bool ctrl = CtrlDown();
    const bool shown = FInspectedConnection != nullptr;
    act_ConnectionAdd->setEnabled(ctrl);
    act_ConnectionImport->setEnabled(ctrl);
    // Delete and export need a connection to act on.
    act_ConnectionDelete->setEnabled(ctrl && shown);
    act_ConnectionExport->setEnabled(ctrl && shown);
    // The broker state comes from the inspect object, not from the item behind it. The test of
    // shown stands before it because the pointer may be null.
    act_ReadConnectionDataFromBroker->setEnabled(ctrl && shown && FInspectedConnection->IsBrokerActivated());
}

}  // namespace vexa

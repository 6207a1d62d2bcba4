#pragma once
#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

#include "mailservice/command/MailServiceClient.h"
#include "mailservice/settings/CommonSettingsInterface.h"
#include "mailservice/settings/ConnectionItem.h"
#include "ui/inspector/PropertyInspector.h"
#include "ui/settingswindow/ConnectionInspectObject.h"
#include "ui/settingswindow/ExtendedSettingsInspectObject.h"

namespace vexa {

// The administration window of the mail service: the general settings and the
// connections, edited in memory and written to the registry when the window closes.
class TVexa_MailService_Settings : public QWidget {
    Q_OBJECT
public:
    // Bounds of every broker call: each read waits at most BrokerReadTimeOut (the
    // broker's commands do registry work only), the whole exchange at most
    // BrokerExchangeTimeOut (as long as the broker itself lets an exchange run); the
    // connect waits the client's own 5 s.
    static constexpr std::chrono::seconds BrokerReadTimeOut{30};
    static constexpr std::chrono::seconds BrokerExchangeTimeOut{120};

    explicit TVexa_MailService_Settings(QWidget* parent = nullptr);
    ~TVexa_MailService_Settings() override;

    // Hooks of the file dialogs and of the messages shown (tests may replace them; by
    // default the boxes belong to this window).
    std::function<QString()> ExportFileName;
    std::function<QString()> ImportFileName;
    std::function<void(const QString&)> ShowError;
    std::function<void(const QString&)> ShowInformation;
    // Whether Ctrl is held when the popup opens.
    std::function<bool()> CtrlDown;
    // Told when the save at closing is done: false when the registry refused it; true when
    // it was written, when there was nothing to write, and when changes were dropped
    // because another process had saved the same values first (the window said so).
    std::function<void(bool)> OnClosingSaved;

    QComboBox& Connections() { return *cb_Connections; }
    QTabWidget& Pages() { return *PageControl1; }
    ui::TPropertyInspector& ConnectionInspector() { return *JvInspector2; }
    ui::TPropertyInspector& SettingsInspector() { return *JvInspector1; }
    QMenu& ConnectionsPopup() { return *pup_Connections; }
    QAction& ActionAdd() { return *act_ConnectionAdd; }
    QAction& ActionDelete() { return *act_ConnectionDelete; }
    QAction& ActionExport() { return *act_ConnectionExport; }
    QAction& ActionImport() { return *act_ConnectionImport; }
    QAction& ActionBroker() { return *act_ReadConnectionDataFromBroker; }
    TConnectionInspectObject* InspectedConnection() const { return FInspectedConnection.get(); }

    // Sets the enabled state of the popup's entries as on opening it.
    void pup_ConnectionsPopup();

    void DoConnectionAdd();
    void DoConnectionDelete();
    void DoConnectionExport();
    void DoConnectionImport();
    void ReadConnectionDataFromBroker(const IConnectionItemPtr& aConnection);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildLayout();
    // The file dialog of an export (save) or import (open): ".vxi" files only.
    QString ChooseConnectionFile(QFileDialog::AcceptMode aMode);
    void FillConnections();
    void ShowConnection(int AIndex);
    void SetCommonSettings(const IMailService_Common_SettingsPtr& aCommonSettings);
    void ReleaseInspectedConnection();
    void DoConnectionChanged();
    void DoBrokerDeleteSettings(const std::string& aServerName, std::int32_t aServerPort, const std::string& aGUID);
    void DoBrokerUpdateConnectionSettings(const IConnectionItemPtr& aConnection);
    void Guarded(const std::function<void()>& aStep);
    void SelectConnection(int AIndex);
    // Writes this window's changes and reports what could not be written; false when the
    // registry refused the save (changes dropped for another process's are no failure).
    bool SaveSettings();
    // One information box naming the connections the settings could not read.
    void ReportUnreadableConnections();
    std::unique_ptr<TVEXA_MailService_Client> BrokerClient(const std::string& aServer, std::int32_t aPort);
    // aCall on a broker client; while it runs the window waits in an event loop
    // without user input and refuses to close.
    template <typename F>
    auto BrokerCall(const std::string& aServer, std::int32_t aPort, F aCall);

    IMailService_Common_SettingsPtr FCommon;
    std::unique_ptr<TExtendedSettingsInspectObject> FExtSettings;
    std::unique_ptr<TConnectionInspectObject> FInspectedConnection;
    bool FClosed = false;
    bool FShown = false;
    int FBrokerCalls = 0;

    QTabWidget* PageControl1 = nullptr;
    QComboBox* cb_Connections = nullptr;
    ui::TPropertyInspector* JvInspector1 = nullptr;
    ui::TPropertyInspector* JvInspector2 = nullptr;
    QPushButton* Button1 = nullptr;
    QLabel* VersionInfoLabel1 = nullptr;
    QLabel* VersionInfoLabel2 = nullptr;
    QMenu* pup_Connections = nullptr;
    QAction* act_ConnectionAdd = nullptr;
    QAction* act_ConnectionDelete = nullptr;
    QAction* act_ConnectionExport = nullptr;
    QAction* act_ConnectionImport = nullptr;
    QAction* act_ReadConnectionDataFromBroker = nullptr;
};

}  // namespace vexa

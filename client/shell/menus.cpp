// The main window's menus and tray menu, the notification-area icon, help
// and the start of the administration tool.
#include <QAction>
#include <QDir>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QTimer>

#include "fMainForm.h"
#include "fmAbout.h"
#include "fmSettings.h"
#include "data/dataset.h"
#include "widgets/errors.h"
#include "pubprocs.h"
#include "tray/notifier.h"

namespace vlm {

namespace {

// Adds an action with `caption` and gives it `name` as its objectName; the names are plain ASCII,
// hence QLatin1String.
QAction *item(QMenu *menu, const char *name, const QString &caption)
{
    auto *action = menu->addAction(caption);
    action->setObjectName(QLatin1String(name));
    return action;
}

// Same as item for a menu on the bar.
QMenu *menu(QMenuBar *bar, const char *name, const QString &caption)
{
    QMenu *m = bar->addMenu(caption);
    m->setObjectName(QLatin1String(name));
    return m;
}

}  // namespace

// Builds the bar in its on-screen order, with separators between groups. Only the items connected
// at the end are handled here; the request-list items are wired to the request page in
// connectRequestItems, and the directory items get no connection in this method.
void TMainForm::createMenus()
{
    // QMainWindow::menuBar() creates the bar on first use, and the window owns it.
    menus.MainMenu = menuBar();
    menus.MainMenu->setObjectName(QStringLiteral("MainMenu"));

    menus.mConsole = menu(menus.MainMenu, "mConsole", QStringLiteral("Консоль"));
    menus.mToday = item(menus.mConsole, "mToday", QStringLiteral("Сегодня"));
    menus.mRequestPanel = item(menus.mConsole, "mRequestPanel", QStringLiteral("Запросы"));
    menus.mProblems = item(menus.mConsole, "mProblems", QStringLiteral("Проблемы"));
    menus.mCIDB = item(menus.mConsole, "mCIDB", QStringLiteral("Конфигурационная БД"));
    menus.mReports = item(menus.mConsole, "mReports", QStringLiteral("Отчеты"));
    menus.mConsole->addSeparator();
    menus.mSettings = item(menus.mConsole, "mSettings", QStringLiteral("Параметры"));
    menus.mAdmin = item(menus.mConsole, "mAdmin", QStringLiteral("Администратор"));
    menus.mConsole->addSeparator();
    menus.mExit = item(menus.mConsole, "mExit", QStringLiteral("Выход"));

    menus.mRequests = menu(menus.MainMenu, "mRequests", QStringLiteral("Запросы"));
    menus.mMainNewRequest = item(menus.mRequests, "mMainNewRequest", QStringLiteral("Новый запрос"));
    menus.mOpenRequest = item(menus.mRequests, "mOpenRequest", QStringLiteral("Открыть запрос"));
    menus.mRequests->addSeparator();
    menus.mCopyRequest = item(menus.mRequests, "mCopyRequest", QStringLiteral("Копировать"));
    menus.mDo = item(menus.mRequests, "mDo", QStringLiteral("Делать"));
    menus.mPause = item(menus.mRequests, "mPause", QStringLiteral("Приостановить"));
    menus.mClose = item(menus.mRequests, "mClose", QStringLiteral("Закрыть запрос"));
    menus.mRequests->addSeparator();
    menus.mFilter = item(menus.mRequests, "mFilter", QStringLiteral("Фильтр по текущему клиенту"));
    menus.mClearFilter = item(menus.mRequests, "mClearFilter", QStringLiteral("Снять фильтр"));
    menus.mRequests->addSeparator();
    menus.mPrint = item(menus.mRequests, "mPrint", QStringLiteral("Печать списка"));
    // Enabled only while the request list is the page shown.
    for (QAction *a : menus.requestItems())
        a->setEnabled(false);

    // These items are only created here; none of them is connected in this method.
    menus.mDirectories = menu(menus.MainMenu, "mDirectories", QStringLiteral("Справочники"));
    menus.mSLA = item(menus.mDirectories, "mSLA", QStringLiteral("Соглашения об уровне сервиса (SLA)"));
    menus.mPartners = item(menus.mDirectories, "mPartners", QStringLiteral("Контрагенты"));
    menus.mPartnerGroups = item(menus.mDirectories, "mPartnerGroups", QStringLiteral("Группы контрагентов"));
    menus.mCommunications = item(menus.mDirectories, "mCommunications", QStringLiteral("Средства связи"));
    menus.mUsers = item(menus.mDirectories, "mUsers", QStringLiteral("Пользователи"));
    menus.mDirectories->addSeparator();
    menus.mRequestCategories = item(menus.mDirectories, "mRequestCategories", QStringLiteral("Категории запросов"));
    menus.mRequestStatuses = item(menus.mDirectories, "mRequestStatuses", QStringLiteral("Статусы запросов"));
    menus.mActionsTypes = item(menus.mDirectories, "mActionsTypes", QStringLiteral("Типы событий"));
    menus.mDirectories->addSeparator();
    menus.mProblemStatuses = item(menus.mDirectories, "mProblemStatuses", QStringLiteral("Статусы проблем"));
    menus.mDirectories->addSeparator();
    menus.mCIModels = item(menus.mDirectories, "mCIModels", QStringLiteral("Модели конфигурационных единиц (CI)"));
    menus.mCIStatuses = item(menus.mDirectories, "mCIStatuses", QStringLiteral("Статусы конфигурационных единиц (CI)"));

    menus.mMainHelp = menu(menus.MainMenu, "mMainHelp", QStringLiteral("Справка"));
    menus.mHelp = item(menus.mMainHelp, "mHelp", QStringLiteral("Вызов справки"));
    menus.mMainHelp->addSeparator();
    menus.mAbout = item(menus.mMainHelp, "mAbout", QStringLiteral("О программе"));

    connect(menus.mToday, &QAction::triggered, this, &TMainForm::mTodayClick);
    connect(menus.mRequestPanel, &QAction::triggered, this, &TMainForm::mRequestPanelClick);
    connect(menus.mProblems, &QAction::triggered, this, &TMainForm::mProblemsClick);
    connect(menus.mCIDB, &QAction::triggered, this, &TMainForm::mCIDBClick);
    connect(menus.mReports, &QAction::triggered, this, &TMainForm::mReportsClick);
    connect(menus.mAdmin, &QAction::triggered, this, &TMainForm::mAdminClick);
    connect(menus.mExit, &QAction::triggered, this, &TMainForm::mExitClick);
    connect(menus.mOpenRequest, &QAction::triggered, this, &TMainForm::mOpenRequestClick);
    connect(menus.mHelp, &QAction::triggered, this, &TMainForm::mHelpClick);
    connect(menus.mSettings, &QAction::triggered, this, &TMainForm::mSettingsClick);
    connect(menus.mAbout, &QAction::triggered, this, &TMainForm::mAboutClick);
}

void TMainForm::mSettingsClick()
{
    // Does nothing while there is no settings window.
    if (!m_settingsWindow)
        return;
    // exec is modal and returns when the window closes, so the re-read below sees what it wrote.
    m_settingsWindow->exec();
    // The window writes through a query of its own: read the settings again.
    if (!qSettings->reopen())
        widgets::showError(this, qSettings->lastError());
}

void TMainForm::mAboutClick()
{
    // Does nothing while there is no about box.
    if (m_aboutBox)
        m_aboutBox->exec();
}

void TMainForm::createTrayMenu()
{
    // Parented to the window but not placed on the bar; its mNewRequest item is connected in
    // connectRequestItems, together with the bar's new-request item.
    menus.TrayMenu = new QMenu(this);
    menus.TrayMenu->setObjectName(QStringLiteral("TrayMenu"));
    menus.mOpenVLM = item(menus.TrayMenu, "mOpenVLM", QStringLiteral("Открыть Velmora"));
    menus.mNewRequest = item(menus.TrayMenu, "mNewRequest", QStringLiteral("Новый запрос"));
    menus.mAdministrator = item(menus.TrayMenu, "mAdministrator", QStringLiteral("Администратор"));
    menus.TrayMenu->addSeparator();
    menus.mCloseVLM = item(menus.TrayMenu, "mCloseVLM", QStringLiteral("Закрыть Velmora"));

    connect(menus.mOpenVLM, &QAction::triggered, this, &TMainForm::CoolTrayIconClick);
    connect(menus.mAdministrator, &QAction::triggered, this, &TMainForm::mAdminClick);
    connect(menus.mCloseVLM, &QAction::triggered, this, &TMainForm::mCloseVLMClick);
}

QString TMainForm::ProgramFolder() const
{
    // An empty folder falls back to HostWindow's default, so setProgramFolder with an empty string
    // restores it.
    return m_programFolder.isEmpty() ? HostWindow::ProgramFolder() : m_programFolder;
}

// The path is the program folder joined with "VLMAdmin", so setProgramFolder also moves where the
// tool is looked for.
void TMainForm::mAdminClick()
{
    // Started directly, without a shell, and not waited for.
    QProcess::startDetached(QDir(ProgramFolder()).absoluteFilePath(QStringLiteral("VLMAdmin")), QStringList());
}

void TMainForm::mHelpClick()
{
    // The contents page of the language's help, by absolute path.
    ShowHelp(0);
}

void TMainForm::mCloseVLMClick()
{
    // Goes through closeEvent, like the close box.
    close();
}

void TMainForm::CoolTrayIconClick()
{
    // Clears only the minimised bit, so a maximised window comes back maximised:
    // minimised|maximised becomes maximised|active. show() is needed because minimising may have
    // hidden the window.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

void TMainForm::changeEvent(QEvent *event)
{
    // The base class handles the event first.
    QMainWindow::changeEvent(event);
    // Minimising hides the window in the notification area, but only where
    // there is one to bring it back from.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && CoolTrayIcon->isAvailable())
        QTimer::singleShot(0, this, [this] {
            // Checks again because the window may have been restored before the timer ran.
            if (isMinimized())
                hide();
        });
}

}  // namespace vlm

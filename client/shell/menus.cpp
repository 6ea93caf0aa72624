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

QAction *item(QMenu *menu, const char *name, const QString &caption)
{
    auto *action = menu->addAction(caption);
    action->setObjectName(QLatin1String(name));
    return action;
}

QMenu *menu(QMenuBar *bar, const char *name, const QString &caption)
{
    QMenu *m = bar->addMenu(caption);
    m->setObjectName(QLatin1String(name));
    return m;
}

}  // namespace

void TMainForm::createMenus()
{
    MainMenu = menuBar();
    MainMenu->setObjectName(QStringLiteral("MainMenu"));

    mConsole = menu(MainMenu, "mConsole", QStringLiteral("Консоль"));
    mToday = item(mConsole, "mToday", QStringLiteral("Сегодня"));
    mRequestPanel = item(mConsole, "mRequestPanel", QStringLiteral("Запросы"));
    mProblems = item(mConsole, "mProblems", QStringLiteral("Проблемы"));
    mCIDB = item(mConsole, "mCIDB", QStringLiteral("Конфигурационная БД"));
    mReports = item(mConsole, "mReports", QStringLiteral("Отчеты"));
    mConsole->addSeparator();
    mSettings = item(mConsole, "mSettings", QStringLiteral("Параметры"));
    mAdmin = item(mConsole, "mAdmin", QStringLiteral("Администратор"));
    mConsole->addSeparator();
    mExit = item(mConsole, "mExit", QStringLiteral("Выход"));

    mRequests = menu(MainMenu, "mRequests", QStringLiteral("Запросы"));
    mMainNewRequest = item(mRequests, "mMainNewRequest", QStringLiteral("Новый запрос"));
    mOpenRequest = item(mRequests, "mOpenRequest", QStringLiteral("Открыть запрос"));
    mRequests->addSeparator();
    mCopyRequest = item(mRequests, "mCopyRequest", QStringLiteral("Копировать"));
    mDo = item(mRequests, "mDo", QStringLiteral("Делать"));
    mPause = item(mRequests, "mPause", QStringLiteral("Приостановить"));
    mClose = item(mRequests, "mClose", QStringLiteral("Закрыть запрос"));
    mRequests->addSeparator();
    mFilter = item(mRequests, "mFilter", QStringLiteral("Фильтр по текущему клиенту"));
    mClearFilter = item(mRequests, "mClearFilter", QStringLiteral("Снять фильтр"));
    mRequests->addSeparator();
    mPrint = item(mRequests, "mPrint", QStringLiteral("Печать списка"));
    // Enabled only while the request list is the page shown.
    for (QAction *a : requestItems())
        a->setEnabled(false);

    mDirectories = menu(MainMenu, "mDirectories", QStringLiteral("Справочники"));
    mSLA = item(mDirectories, "mSLA", QStringLiteral("Соглашения об уровне сервиса (SLA)"));
    mPartners = item(mDirectories, "mPartners", QStringLiteral("Контрагенты"));
    mPartnerGroups = item(mDirectories, "mPartnerGroups", QStringLiteral("Группы контрагентов"));
    mCommunications = item(mDirectories, "mCommunications", QStringLiteral("Средства связи"));
    mUsers = item(mDirectories, "mUsers", QStringLiteral("Пользователи"));
    mDirectories->addSeparator();
    mRequestCategories = item(mDirectories, "mRequestCategories", QStringLiteral("Категории запросов"));
    mRequestStatuses = item(mDirectories, "mRequestStatuses", QStringLiteral("Статусы запросов"));
    mActionsTypes = item(mDirectories, "mActionsTypes", QStringLiteral("Типы событий"));
    mDirectories->addSeparator();
    mProblemStatuses = item(mDirectories, "mProblemStatuses", QStringLiteral("Статусы проблем"));
    mDirectories->addSeparator();
    mCIModels = item(mDirectories, "mCIModels", QStringLiteral("Модели конфигурационных единиц (CI)"));
    mCIStatuses = item(mDirectories, "mCIStatuses", QStringLiteral("Статусы конфигурационных единиц (CI)"));

    mMainHelp = menu(MainMenu, "mMainHelp", QStringLiteral("Справка"));
    mHelp = item(mMainHelp, "mHelp", QStringLiteral("Вызов справки"));
    mMainHelp->addSeparator();
    mAbout = item(mMainHelp, "mAbout", QStringLiteral("О программе"));

    connect(mToday, &QAction::triggered, this, &TMainForm::mTodayClick);
    connect(mRequestPanel, &QAction::triggered, this, &TMainForm::mRequestPanelClick);
    connect(mProblems, &QAction::triggered, this, &TMainForm::mProblemsClick);
    connect(mCIDB, &QAction::triggered, this, &TMainForm::mCIDBClick);
    connect(mReports, &QAction::triggered, this, &TMainForm::mReportsClick);
    connect(mAdmin, &QAction::triggered, this, &TMainForm::mAdminClick);
    connect(mExit, &QAction::triggered, this, &TMainForm::mExitClick);
    connect(mOpenRequest, &QAction::triggered, this, &TMainForm::mOpenRequestClick);
    connect(mHelp, &QAction::triggered, this, &TMainForm::mHelpClick);
    connect(mSettings, &QAction::triggered, this, &TMainForm::mSettingsClick);
    connect(mAbout, &QAction::triggered, this, &TMainForm::mAboutClick);
}

void TMainForm::mSettingsClick()
{
    if (!m_settingsWindow)
        return;
    m_settingsWindow->exec();
    // The window writes through a query of its own: read the settings again.
    if (!qSettings->reopen())
        widgets::showError(this, qSettings->lastError());
}

void TMainForm::mAboutClick()
{
    if (m_aboutBox)
        m_aboutBox->exec();
}

void TMainForm::createTrayMenu()
{
    TrayMenu = new QMenu(this);
    TrayMenu->setObjectName(QStringLiteral("TrayMenu"));
    mOpenVLM = item(TrayMenu, "mOpenVLM", QStringLiteral("Открыть Velmora"));
    mNewRequest = item(TrayMenu, "mNewRequest", QStringLiteral("Новый запрос"));
    mAdministrator = item(TrayMenu, "mAdministrator", QStringLiteral("Администратор"));
    TrayMenu->addSeparator();
    mCloseVLM = item(TrayMenu, "mCloseVLM", QStringLiteral("Закрыть Velmora"));

    connect(mOpenVLM, &QAction::triggered, this, &TMainForm::CoolTrayIconClick);
    connect(mAdministrator, &QAction::triggered, this, &TMainForm::mAdminClick);
    connect(mCloseVLM, &QAction::triggered, this, &TMainForm::mCloseVLMClick);
}

QString TMainForm::ProgramFolder() const
{
    return m_programFolder.isEmpty() ? HostWindow::ProgramFolder() : m_programFolder;
}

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
    close();
}

void TMainForm::CoolTrayIconClick()
{
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

void TMainForm::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    // Minimising hides the window in the notification area, but only where
    // there is one to bring it back from.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && CoolTrayIcon->isAvailable())
        QTimer::singleShot(0, this, [this] {
            if (isMinimized())
                hide();
        });
}

}  // namespace vlm

#pragma once

#include <QList>

class QAction;
class QMenu;
class QMenuBar;

namespace vlm {

// The main window's menu bar and the tray icon's menu. Each item keeps its
// name as its objectName (the language files and the tests find it so).
struct MainMenus {
    QMenuBar *MainMenu = nullptr;

    QMenu *mConsole = nullptr;
    QAction *mToday = nullptr;
    QAction *mRequestPanel = nullptr;
    QAction *mProblems = nullptr;
    QAction *mCIDB = nullptr;
    QAction *mReports = nullptr;
    QAction *mSettings = nullptr;
    QAction *mAdmin = nullptr;
    QAction *mExit = nullptr;

    QMenu *mRequests = nullptr;
    QAction *mMainNewRequest = nullptr;
    QAction *mOpenRequest = nullptr;
    QAction *mCopyRequest = nullptr;
    QAction *mDo = nullptr;
    QAction *mPause = nullptr;
    QAction *mClose = nullptr;
    QAction *mFilter = nullptr;
    QAction *mClearFilter = nullptr;
    QAction *mPrint = nullptr;

    QMenu *mDirectories = nullptr;
    QAction *mSLA = nullptr;
    QAction *mPartners = nullptr;
    QAction *mPartnerGroups = nullptr;
    QAction *mCommunications = nullptr;
    QAction *mUsers = nullptr;
    QAction *mRequestCategories = nullptr;
    QAction *mRequestStatuses = nullptr;
    QAction *mActionsTypes = nullptr;
    QAction *mProblemStatuses = nullptr;
    QAction *mCIModels = nullptr;
    QAction *mCIStatuses = nullptr;

    QMenu *mMainHelp = nullptr;
    QAction *mHelp = nullptr;
    QAction *mAbout = nullptr;

    QMenu *TrayMenu = nullptr;
    QAction *mOpenVLM = nullptr;
    QAction *mNewRequest = nullptr;
    QAction *mAdministrator = nullptr;
    QAction *mCloseVLM = nullptr;

    // The seven items of the request menu that act on the request list.
    QList<QAction *> requestItems() const
    {
        return {mCopyRequest, mDo, mPause, mClose, mFilter, mClearFilter, mPrint};
    }
};

}  // namespace vlm

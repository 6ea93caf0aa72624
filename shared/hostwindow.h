#pragma once

#include <QSqlDatabase>
#include <QString>

class QObject;

#include "ini/inifile.h"

namespace vlm {

// What the shared dialogs and routines need of a desktop program's main
// window: its one database connection, the open language file and the
// language number. Each program's main window derives from this class as
// well as from its Qt window class; the most recently created host is the
// one that LoadLanguage, TranslateForm and the login dialog work on.
class HostWindow
{
public:
    HostWindow();
    virtual ~HostWindow();
    HostWindow(const HostWindow &) = delete;
    HostWindow &operator=(const HostWindow &) = delete;

    static HostWindow *current();

    // The program's one database connection (a QPSQL connection of its own
    // name). Closed until the login dialog opens it.
    QSqlDatabase DBServer() const;
    QString DBServerConnectionName() const { return m_connectionName; }

    // The open language file, set by LoadLanguage; empty before that.
    const IniFile &LanguageIni() const { return m_languageIni; }
    // The value "Language" as read at start: 0 English, other Russian.
    int LanguageIndex() const { return m_languageIndex; }
    // Absolute path of the folder holding the help pages of the language.
    QString HelpFile() const { return m_helpFile; }

    // Folder of the language and help files: the running program's folder.
    virtual QString ProgramFolder() const;

protected:
    // Deletes the window's child objects (all but its layout). A main
    // window calls it at the end of its destructor: the pages, lists and
    // queries that hold the connection go before the host removes it.
    static void deleteChildren(QObject *window);

private:
    friend void LoadLanguage();

    QString m_connectionName;
    IniFile m_languageIni;
    int m_languageIndex = 0;
    QString m_helpFile;
    HostWindow *m_previous = nullptr;
};

}  // namespace vlm

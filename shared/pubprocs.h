#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include <functional>

class QObject;
class QWidget;

namespace vlm {

class IniFile;

// Per-user settings of both desktop programs.
inline constexpr char SettingsOrganization[] = "Brenwick";
inline constexpr char SettingsApplication[] = "VLM";

// Reads the value "Language" of the per-user settings into the current
// host window's LanguageIndex (0 when absent or unreadable), opens the
// matching language file beside the program as its LanguageIni
// (vlmEnglish.ini for 0, vlmRussian.ini for any other value) and names the
// matching help folder (VelmorahelpENG, VelmorahelpRUS). A missing file is
// no error: every lookup then gives the caller's default. Also turns on
// context help (F1) for the whole program.
void LoadLanguage();

// The current host window's language file; an empty one (every lookup
// gives its default) when there is no host.
const IniFile &LanguageIni();

// Translates a window from the current host's LanguageIni:
// - the caption from section Forms, keyed by the current caption, empty
//   when the file has no such key;
// - for every named child object, in creation order: a non-empty Labels
//   entry of its name becomes the text of a push button, label (not one
//   showing a picture), check box, tab page (on its tab widget), menu
//   action or menu; a non-empty Hints
//   entry becomes the tool tip of a tool button (a speed button).
// Every other kind keeps its texts (radio buttons, group boxes, frames,
// edits, combo boxes, grids, the text of tool buttons).
void TranslateForm(QWidget *window);

// The lookups of TranslateForm that change something when the file has
// the key: (section, key) of the window's current caption, of the Labels
// of every component of a caption kind with a non-empty text and of the
// Hints of every component of a hint kind with a non-empty tool tip.
QList<QPair<QString, QString>> TranslationTargets(QWidget *window);

// Called by TranslateForm with each window before it changes anything;
// lets a check see the window's design texts. Empty by default.
void setTranslateFormObserver(std::function<void(QWidget *)> observer);

// Help pages: <help folder>/<context>.html, or index.html of the folder
// when there is no page for the context (or the context is 0).
QString HelpPage(int context);
void ShowHelp(int context);

// The help context of a widget: the nearest "helpContext" property of the
// widget and its parents; 0 when none.
int HelpContextOf(const QWidget *widget);
void setHelpContext(QWidget *widget, int context);

}  // namespace vlm

#include "pubprocs.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTabWidget>
#include <QToolButton>
#include <QUrl>

#include "hostwindow.h"
#include "text/uitext.h"

namespace vlm {

namespace {

const char HelpContextProperty[] = "helpContext";

std::function<void(QWidget *)> &translateObserver()
{
    static std::function<void(QWidget *)> observer;
    return observer;
}

// F1 anywhere in the program opens the help page of the focused control's
// help context.
class ContextHelpFilter : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_F1
            && static_cast<QKeyEvent *>(event)->modifiers() == Qt::NoModifier && watched->isWidgetType()) {
            ShowHelp(HelpContextOf(static_cast<QWidget *>(watched)));
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

// The tab widget that shows `page` as one of its pages, if any.
QTabWidget *tabWidgetOf(QWidget *page)
{
    QWidget *stack = page->parentWidget();
    if (!qobject_cast<QStackedWidget *>(stack))
        return nullptr;
    auto *tabs = qobject_cast<QTabWidget *>(stack->parentWidget());
    return tabs && tabs->indexOf(page) >= 0 ? tabs : nullptr;
}

// A label that shows a picture stands for a picture, not for a caption.
QLabel *textLabel(QObject *o)
{
    auto *label = qobject_cast<QLabel *>(o);
    return label && label->pixmap().isNull() ? label : nullptr;
}

// The kinds that take a caption from Labels. A class test holds for the
// class and every class derived from it, so a data-aware check box derived
// from QCheckBox is translated like a check box.
bool takesCaption(QObject *o)
{
    if (qobject_cast<QPushButton *>(o) || textLabel(o) || qobject_cast<QCheckBox *>(o)
        || qobject_cast<QAction *>(o) || qobject_cast<QMenu *>(o))
        return true;
    return o->isWidgetType() && tabWidgetOf(static_cast<QWidget *>(o));
}

// The kind that takes a hint from Hints: the tool buttons that stand for
// speed buttons. Push buttons keep their own (the administration tool's
// bClose is not the request list's bClose).
bool takesHint(QObject *o)
{
    return qobject_cast<QToolButton *>(o);
}

QString captionOf(QObject *o)
{
    if (auto *b = qobject_cast<QAbstractButton *>(o))
        return b->text();
    if (auto *l = textLabel(o))
        return l->text();
    if (auto *a = qobject_cast<QAction *>(o))
        return a->text();
    if (auto *m = qobject_cast<QMenu *>(o))
        return m->title();
    if (o->isWidgetType()) {
        auto *w = static_cast<QWidget *>(o);
        if (QTabWidget *tabs = tabWidgetOf(w))
            return tabs->tabText(tabs->indexOf(w));
    }
    return QString();
}

void setCaption(QObject *o, const QString &text)
{
    // Several tests may hold for one object; each applies on its own.
    if (auto *b = qobject_cast<QPushButton *>(o))
        b->setText(text);
    if (auto *l = textLabel(o))
        l->setText(text);
    if (auto *c = qobject_cast<QCheckBox *>(o))
        c->setText(text);
    if (o->isWidgetType()) {
        auto *w = static_cast<QWidget *>(o);
        if (QTabWidget *tabs = tabWidgetOf(w))
            tabs->setTabText(tabs->indexOf(w), text);
    }
    if (auto *a = qobject_cast<QAction *>(o))
        a->setText(text);
    if (auto *m = qobject_cast<QMenu *>(o))
        m->setTitle(text);
}

QString toolTipOf(QObject *o)
{
    return o->isWidgetType() ? static_cast<QWidget *>(o)->toolTip() : QString();
}

// Named objects of the window in creation order, depth first; Qt's own
// helper objects ("qt_...") are not components of the window.
QList<QObject *> components(QWidget *window)
{
    QList<QObject *> result;
    const auto all = window->findChildren<QObject *>();
    for (QObject *o : all) {
        const QString name = o->objectName();
        if (!name.isEmpty() && !name.startsWith(QLatin1String("qt_")))
            result << o;
    }
    return result;
}

}  // namespace

const IniFile &LanguageIni()
{
    static const IniFile none;
    const HostWindow *host = HostWindow::current();
    return host ? host->LanguageIni() : none;
}

void LoadLanguage()
{
    HostWindow *host = HostWindow::current();
    Q_ASSERT(host);
    if (!host)
        return;

    host->m_languageIndex = 0;
    {
        QSettings settings{QLatin1String(SettingsOrganization), QLatin1String(SettingsApplication)};
        const QVariant value = settings.value(QStringLiteral("Language"));
        if (settings.status() == QSettings::NoError && value.isValid()) {
            bool ok = false;
            const int index = value.toInt(&ok);
            host->m_languageIndex = ok ? index : 0;
        }
    }

    const QDir folder(host->ProgramFolder());
    const bool russian = host->m_languageIndex != 0;
    host->m_languageIni = IniFile(folder.absoluteFilePath(russian ? QStringLiteral("vlmRussian.ini")
                                                                  : QStringLiteral("vlmEnglish.ini")));
    host->m_helpFile = folder.absoluteFilePath(russian ? QStringLiteral("VelmorahelpRUS")
                                                       : QStringLiteral("VelmorahelpENG"));

    // Dates, month names and numbers in the editors and calendars follow
    // the console's language; windows already made take it over.
    QLocale locale = QLocale::system();
    if (russian)
        locale = QLocale(QLocale::Russian, QLocale::Russia);
    else if (locale.language() != QLocale::English)
        locale = QLocale(QLocale::English, QLocale::UnitedKingdom);
    QLocale::setDefault(locale);
    for (QWidget *window : QApplication::topLevelWidgets()) {
        window->setLocale(locale);
        // A date editor keeps the format it was made with.
        for (QDateEdit *edit : window->findChildren<QDateEdit *>())
            edit->setDisplayFormat(locale.dateFormat(QLocale::ShortFormat));
        if (auto *edit = qobject_cast<QDateEdit *>(window))
            edit->setDisplayFormat(locale.dateFormat(QLocale::ShortFormat));
    }

    // The platform's own texts (no connection, refused values) follow
    // the language of the host current when they are shown.
    setTextLookup([](const QString &section, const QString &key, const QString &fallback) {
        return LanguageIni().ReadString(section, key, fallback);
    });

    static ContextHelpFilter *filter = nullptr;
    if (!filter && qApp) {
        filter = new ContextHelpFilter(qApp);
        qApp->installEventFilter(filter);
    }
}

void setTranslateFormObserver(std::function<void(QWidget *)> observer)
{
    translateObserver() = std::move(observer);
}

QList<QPair<QString, QString>> TranslationTargets(QWidget *window)
{
    QList<QPair<QString, QString>> targets;
    if (!window->windowTitle().isEmpty())
        targets.append({QStringLiteral("Forms"), window->windowTitle()});
    for (QObject *o : components(window)) {
        if (takesCaption(o) && !captionOf(o).isEmpty())
            targets.append({QStringLiteral("Labels"), o->objectName()});
        if (takesHint(o) && !toolTipOf(o).isEmpty())
            targets.append({QStringLiteral("Hints"), o->objectName()});
    }
    return targets;
}

void TranslateForm(QWidget *window)
{
    if (!window)
        return;
    if (translateObserver())
        translateObserver()(window);

    const IniFile &ini = LanguageIni();
    window->setWindowTitle(ini.ReadString(QStringLiteral("Forms"), window->windowTitle(), QString()));

    for (QObject *o : components(window)) {
        const QString name = o->objectName();
        const QString label = ini.ReadString(QStringLiteral("Labels"), name, QString());
        const QString hint = ini.ReadString(QStringLiteral("Hints"), name, QString());
        if (!label.isEmpty())
            setCaption(o, label);
        // Qt shows a tool tip whenever one is set: no switch to turn on.
        if (!hint.isEmpty() && takesHint(o))
            static_cast<QWidget *>(o)->setToolTip(hint);
    }
}

QString HelpPage(int context)
{
    const HostWindow *host = HostWindow::current();
    if (!host || host->HelpFile().isEmpty())
        return QString();
    const QDir folder(host->HelpFile());
    if (context > 0) {
        const QString page = folder.absoluteFilePath(QStringLiteral("%1.html").arg(context));
        if (QFileInfo::exists(page))
            return page;
    }
    return folder.absoluteFilePath(QStringLiteral("index.html"));
}

void ShowHelp(int context)
{
    const QString page = HelpPage(context);
    if (page.isEmpty() || QDesktopServices::openUrl(QUrl::fromLocalFile(page)))
        return;
    // No program to show the page (or it refused): the user is told, with
    // the page's path, instead of a line on the console.
    const QString text = LanguageIni()
                             .ReadString(QStringLiteral("Messages"), QStringLiteral("HelpNotOpened"),
                                         QStringLiteral("HelpNotOpened: %1"))
                             .arg(QDir::toNativeSeparators(page));
    QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(), text, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

int HelpContextOf(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        const int context = w->property(HelpContextProperty).toInt();
        if (context > 0)
            return context;
    }
    return 0;
}

void setHelpContext(QWidget *widget, int context)
{
    widget->setProperty(HelpContextProperty, context);
}

}  // namespace vlm

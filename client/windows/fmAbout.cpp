/*
 * Builds a fixed-size modal about box from a picture label, a bold product name, a version line
 * and an OK button that accepts the dialog. The constructor lays the widgets out and then calls
 * FormCreate, which takes the caption from the Forms/About entry of the language file and fills
 * the version line. The version label's design text is itself the format that versionText fills,
 * so FormCreate must run after lblVersion exists; a second run would find no "%s" left.
 */
#include "fmAbout.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFrame>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "ini/inifile.h"
#include "pubprocs.h"
#include "version.h"

namespace vlm {

namespace {

// Design size in pixels; setFixedSize makes it both the minimum and the maximum, so the box can't
// be resized.
constexpr int DesignWidth = 300;
constexpr int DesignHeight = 200;
// Edge of the square picture; the pixmap is requested at this size and the label is fixed to it.
constexpr int PictureSize = 90;
constexpr int AboutHelpContext = 1;

}  // namespace

TfrmAbout::TfrmAbout(const IniFile &languageIni, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmAbout"));
    setFixedSize(DesignWidth, DesignHeight);
    setHelpContext(this, AboutHelpContext);

    auto *panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("Panel1"));
    panel->setFrameShape(QFrame::StyledPanel);

    ProgramIcon = new QLabel(panel);
    ProgramIcon->setObjectName(QStringLiteral("ProgramIcon"));
    ProgramIcon->setFixedSize(PictureSize, PictureSize);
    ProgramIcon->setScaledContents(true);
    ProgramIcon->setAttribute(Qt::WA_TranslucentBackground);
    ProgramIcon->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(PictureSize, PictureSize));

    ProductName = new QLabel(QStringLiteral(VLM_PRODUCT_NAME), panel);
    ProductName->setObjectName(QStringLiteral("ProductName"));
    QFont nameFont = ProductName->font();
    nameFont.setBold(true);
    nameFont.setPixelSize(16);
    ProductName->setFont(nameFont);

    lblVersion = new QLabel(QStringLiteral("v%s (Build %s), %s"), panel);
    lblVersion->setObjectName(QStringLiteral("lblVersion"));
    lblVersion->setTextFormat(Qt::PlainText);
    lblVersion->setWordWrap(true);

    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

    auto *texts = new QVBoxLayout;
    texts->addWidget(ProductName);
    texts->addWidget(lblVersion);
    texts->addStretch();
    auto *panelLayout = new QHBoxLayout(panel);
    panelLayout->addWidget(ProgramIcon, 0, Qt::AlignTop);
    panelLayout->addLayout(texts, 1);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(panel, 1);
    layout->addWidget(OKButton, 0, Qt::AlignHCenter);

    FormCreate(languageIni);
}

void TfrmAbout::FormCreate(const IniFile &languageIni)
{
    setWindowTitle(languageIni.ReadString(QStringLiteral("Forms"), QStringLiteral("About"), QString()));
    lblVersion->setText(versionText(lblVersion->text(), QCoreApplication::applicationFilePath()));
}

QString TfrmAbout::versionText(const QString &format, const QString &programFile)
{
    QString fileTime;
    const QFileInfo file(programFile);
    if (file.exists()) {
        // The date follows the locale's short form, while the time is always 24-hour HH:mm:ss,
        // both in local time.
        const QDateTime modified = file.lastModified().toLocalTime();
        const QLocale locale;
        fileTime = locale.toString(modified.date(), QLocale::ShortFormat) + QLatin1Char(' ')
                   + modified.time().toString(QStringLiteral("HH:mm:ss"));
    }
    const QStringList values = {QStringLiteral(VLM_PRODUCT_VERSION), QStringLiteral(VLM_FILE_VERSION), fileTime};
    // Each "%s" takes the next value; the values themselves are not scanned.
    QString text;
    qsizetype from = 0;
    // Worked case: format "a%sb" with values X, Y, Z gives "aXb": the second search finds no "%s",
    // the loop stops and Y and Z are dropped, while a fourth "%s" would stay in the text as it is.
    for (const QString &value : values) {
        const qsizetype at = format.indexOf(QLatin1String("%s"), from);
        if (at < 0)
            break;
        text += format.mid(from, at - from) + value;
        from = at + 2;
    }
    return text + format.mid(from);
}

}  // namespace vlm

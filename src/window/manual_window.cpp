/*
 * Finds the program's manual and shows it in one reusable dialog. FindManual tries two man page
 * locations, rendering each through man into 80-column plain text, and falls back to the installed
 * README, read as Markdown. ShowManual builds the window only while the caller's QPointer is null,
 * and otherwise brings the open window forward.
 */
#include "window/manual_window.h"

#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace qb2 {
namespace {

// man's plain-text rendering of a page file, 80 columns; empty where man is
// missing or fails.
QString RenderManualPage(const QString& page) {
  QProcess man;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Fixes man's line width at 80 columns, the width the dialog's size below is reckoned from.
  env.insert(QStringLiteral("MANWIDTH"), QStringLiteral("80"));
  env.insert(QStringLiteral("MAN_KEEP_FORMATTING"), QString());
  env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
  man.setProcessEnvironment(env);
  man.setStandardInputFile(QProcess::nullDevice());
  man.start(QStringLiteral("man"), {QStringLiteral("-l"), page});
  // A man that runs past ten seconds or ends badly is killed and waited for briefly, and the empty
  // result makes FindManual try the next page.
  if (!man.waitForFinished(10000) || man.exitStatus() != QProcess::NormalExit || man.exitCode() != 0) {
    man.kill();
    man.waitForFinished(1000);
    return QString();
  }
  QString text = QString::fromUtf8(man.readAllStandardOutput());
  // Overstrikes for bold and underline, where a pager would have drawn them.
  static const QRegularExpression overstrike(QStringLiteral(".\\x08"));
  // Each character followed by a backspace is dropped, so "a\ba" becomes "a".
  text.remove(overstrike);
  return text;
}

}  // namespace

std::optional<ManualText> FindManual(const QString& programFolder) {
  for (const QString& page : {programFolder + QStringLiteral("/../share/man/man1/qb2view.1.gz"),
                              programFolder + QStringLiteral("/data/qb2view.1")}) {
    if (!QFileInfo(page).isFile()) continue;
    const QString text = RenderManualPage(QFileInfo(page).absoluteFilePath());
    // A page that renders to whitespace only counts as missing, as a failing man does.
    if (!text.trimmed().isEmpty()) return ManualText{QStringLiteral("qb2view(1)"), text, false};
  }
  QFile readme(programFolder + QStringLiteral("/../share/doc/qb2view/README.md"));
  if (readme.open(QIODevice::ReadOnly)) {
    return ManualText{QStringLiteral("README"), QString::fromUtf8(readme.readAll()), true};
  }
  return std::nullopt;
}

ManualWindow::ManualWindow(const ManualText& manual, QWidget* parent) : QDialog(parent) {
  setWindowTitle(manual.title);
  auto* browser = new QTextBrowser(this);
  browser->setObjectName(QStringLiteral("ManualText"));
  browser->setOpenLinks(false);  // nothing in it is fetched or started
  if (manual.markdown) {
    browser->setMarkdown(manual.text);
  } else {
    browser->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    browser->setPlainText(manual.text);
  }
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(browser);
  // 82 widths of 'm' leave room for man's 80 columns; with a 7-pixel 'm' that is 574 + 40 = 614
  // pixels, so the 640 floor wins.
  const int columns = QFontMetrics(browser->font()).horizontalAdvance(QString(82, QLatin1Char('m')));
  resize(std::max(640, columns + 40), 600);
}

std::optional<QString> ShowManual(QPointer<QDialog>& manual, const QString& programFolder, const QIcon& icon) {
  if (!manual) {
    const std::optional<ManualText> text = FindManual(programFolder);
    if (!text) {
      return QStringLiteral("No manual: neither qb2view(1) nor README.md is installed with ") + programFolder +
             QStringLiteral("/qb2view");
    }
    // The window has no parent, so WA_DeleteOnClose is what frees it; once it is closed, the
    // QPointer turns null and the next call builds the window again.
    manual = new ManualWindow(*text, nullptr);
    manual->setObjectName(QStringLiteral("Manual"));
    manual->setAttribute(Qt::WA_DeleteOnClose);
    manual->setWindowIcon(icon);
  }
  manual->show();
  manual->raise();
  manual->activateWindow();
  return std::nullopt;
}

}  // namespace qb2

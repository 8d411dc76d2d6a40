/*
 * Saves the window's client area as a BMP named after the loaded log and hands it to the external
 * converter, writing the PNG itself when the converter cannot be started. ScreenshotPath,
 * ConvertedPicturePath and ConverterArguments derive the names and the command line.
 * TakeScreenshot checks the target before grabbing anything and writes through QSaveFile, so a
 * failed write leaves no partial file. It returns an outcome whose value, when present, is the
 * PNG's own outcome, and ScreenshotText turns that nested outcome into the status line.
 */
#include "window/screenshot.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QSaveFile>
#include <QWidget>
#include <algorithm>
#include <string>
#include <vector>

#include "export/file_writer.h"
#include "window/local_text.h"

namespace qb2 {

QString ScreenshotPath(const QString& lastFile, const QString& imagePath) {
  // Positions counted from 1: b the last "/", d the last "."; the name is
  // d + 1 characters from b + 1 (fewer where the path ends sooner).
  const qsizetype b = lastFile.lastIndexOf(QLatin1Char('/')) + 1;
  const qsizetype d = lastFile.lastIndexOf(QLatin1Char('.')) + 1;
  QString name = lastFile.mid(b, d + 1);
  name.replace(QStringLiteral("kss"), QStringLiteral("bmp"), Qt::CaseSensitive);
  // No separator is added, so imagePath has to end in "/"; FindStartupPaths makes it so.
  return imagePath + name;
}

QStringList ConverterArguments(const QString& picturePath) {
  // Each option and each of its values is a separate argument, so a picture path with spaces
  // reaches the converter whole.
  return {QStringLiteral("-out"),   QStringLiteral("png"), QStringLiteral("-transpcolor"), QStringLiteral("240"),
          QStringLiteral("240"),    QStringLiteral("240"), QStringLiteral("-colors"),      QStringLiteral("256"),
          QStringLiteral("-quiet"), QStringLiteral("-D"),  picturePath};
}

QString ConvertedPicturePath(const QString& picturePath) {
  // As the converter names its output: the extension replaced, or added.
  const qsizetype slash = picturePath.lastIndexOf(QLatin1Char('/'));
  const qsizetype dot = picturePath.lastIndexOf(QLatin1Char('.'));
  // A dot counts only after the last slash and not as the name's first character. So "/x/shot.bmp"
  // becomes "/x/shot.png", "/x/.hidden" becomes "/x/.hidden.png", and "/a.b/pic" becomes
  // "/a.b/pic.png".
  const QString stem = dot > slash + 1 ? picturePath.left(dot) : picturePath;
  return stem + QStringLiteral(".png");
}

bool StartDetached(const QString& program, const QStringList& arguments) {
  return QProcess::startDetached(program, arguments);
}

ScreenshotOutcome TakeScreenshot(QWidget& clientArea, const QString& lastFile, const QStringList& loadedLogs,
                                 const QString& imagePath, const ProgramLauncher& launch) {
  const QString path = ScreenshotPath(lastFile, imagePath);
  ScreenshotOutcome out;
  out.subject = LocalPath(path);
  // Every refusal fails the picture's outcome, with the reason put into the "cannot be written"
  // words.
  auto refuse = [&out](const QString& reason) {
    out.ok = false;
    out.reason = CannotBeWritten(LocalPath(reason));
    return out;
  };
  const QFileInfo target(path);
  // An empty lastFile, or a path that ends in "/", leaves no file name to write.
  if (lastFile.isEmpty() || target.fileName().isEmpty()) return refuse(QStringLiteral("no log file is loaded"));
  // The whole path is checked, imagePath included, so no control character reaches the file
  // system.
  for (const QChar c : path) {
    if (c.category() == QChar::Other_Control) return refuse(QStringLiteral("the name holds a control character"));
  }
  if (target.isDir()) return refuse(QStringLiteral("it is a folder"));
  // The picture and the PNG made beside it: neither may replace a log.
  const QString png = ConvertedPicturePath(path);
  const std::vector<Outcome> refused =
      OutputsOverInputs(std::vector<std::string>{out.subject, LocalPath(png)}, LocalPaths(loadedLogs + QStringList{lastFile}));
  auto refusalOf = [&refused](const std::string& output) {
    const auto found = std::find_if(refused.begin(), refused.end(), [&output](const Outcome& r) { return r.subject == output; });
    return found != refused.end() ? std::optional<Outcome>(*found) : std::nullopt;
  };
  // Only the picture's own refusal stops here. A refused PNG matters only if the program comes to
  // write the PNG itself.
  if (const auto refusal = refusalOf(out.subject)) {
    out.ok = false;
    out.reason = refusal->reason;
    return out;
  }
  if (!target.absoluteDir().exists()) return refuse(QStringLiteral("the folder does not exist"));

  // The client area is grabbed only after every check has passed.
  const QImage picture = clientArea.grab().toImage();
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return refuse(file.errorString());
  // cancelWriting discards the temporary file, so the target stays untouched. The file's own error
  // is reported when it has one; otherwise the encoding failed.
  if (!picture.save(&file, "BMP")) {
    file.cancelWriting();
    return refuse(file.error() != QFileDevice::NoError ? file.errorString() : QStringLiteral("the picture could not be encoded"));
  }
  if (!file.commit()) return refuse(file.errorString());
  // When the converter starts, the picture's outcome is returned alone with an empty value. With
  // the default launcher the converter runs detached and is not waited for.
  if (launch(QStringLiteral("nconvert"), ConverterArguments(path))) return out;

  // No converter: the PNG it would have made, written here, so that the user
  // finds a PNG either way.
  Outcome& made = out.value.emplace(Outcome::Done(LocalPath(png)));
  if (const auto refusal = refusalOf(made.subject)) {
    // The PNG's refusal, found before anything was written, replaces the pending Done, and the
    // picture stays saved.
    made = *refusal;
    return out;
  }
  QSaveFile pngFile(png);
  if (!pngFile.open(QIODevice::WriteOnly) || !picture.save(&pngFile, "PNG") || !pngFile.commit()) {
    const QString reason = pngFile.error() != QFileDevice::NoError ? pngFile.errorString()
                                                                   : QStringLiteral("the picture could not be encoded");
    pngFile.cancelWriting();
    made.ok = false;
    made.reason = CannotBeWritten(LocalPath(reason));
  }
  return out;
}

QString ScreenshotText(const ScreenshotOutcome& outcome) {
  if (!outcome.ok) return OutcomeWords(outcome);
  // The picture's success keeps its own word, "saved".
  const QString picture = FromLocal(outcome.subject);
  if (!outcome.value) return picture + QStringLiteral(" saved");
  // The PNG's failure follows the picture's success after a semicolon.
  if (!outcome.value->ok) return picture + QStringLiteral(" saved; ") + OutcomeWords(*outcome.value);
  // Only the PNG's file name is added, since it sits beside the picture, for example "/p/log.bmp
  // and log.png saved".
  return picture + QStringLiteral(" and ") + QFileInfo(FromLocal(outcome.value->subject)).fileName() +
         QStringLiteral(" saved");
}

}  // namespace qb2

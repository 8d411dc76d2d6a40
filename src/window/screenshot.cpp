#include "window/screenshot.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QSaveFile>
#include <QWidget>
#include <string>
#include <vector>

#include "export/file_writer.h"

namespace qb2 {

QString ScreenshotPath(const QString& lastFile, const QString& imagePath) {
  // Positions counted from 1: b the last "/", d the last "."; the name is
  // d + 1 characters from b + 1 (fewer where the path ends sooner).
  const qsizetype b = lastFile.lastIndexOf(QLatin1Char('/')) + 1;
  const qsizetype d = lastFile.lastIndexOf(QLatin1Char('.')) + 1;
  QString name = lastFile.mid(b, d + 1);
  name.replace(QStringLiteral("kss"), QStringLiteral("bmp"), Qt::CaseSensitive);
  return imagePath + name;
}

QStringList ConverterArguments(const QString& picturePath) {
  return {QStringLiteral("-out"),   QStringLiteral("png"), QStringLiteral("-transpcolor"), QStringLiteral("240"),
          QStringLiteral("240"),    QStringLiteral("240"), QStringLiteral("-colors"),      QStringLiteral("256"),
          QStringLiteral("-quiet"), QStringLiteral("-D"),  picturePath};
}

QString ConvertedPicturePath(const QString& picturePath) {
  // As the converter names its output: the extension replaced, or added.
  const qsizetype slash = picturePath.lastIndexOf(QLatin1Char('/'));
  const qsizetype dot = picturePath.lastIndexOf(QLatin1Char('.'));
  const QString stem = dot > slash + 1 ? picturePath.left(dot) : picturePath;
  return stem + QStringLiteral(".png");
}

bool StartDetached(const QString& program, const QStringList& arguments) {
  return QProcess::startDetached(program, arguments);
}

ScreenshotOutcome TakeScreenshot(QWidget& clientArea, const QString& lastFile, const QStringList& loadedLogs,
                                 const QString& imagePath, const ProgramLauncher& launch) {
  ScreenshotOutcome out;
  out.path = ScreenshotPath(lastFile, imagePath);
  auto refuse = [&out](const QString& reason) {
    out.status = out.path + QStringLiteral(": ") + QString::fromLocal8Bit(CannotBeWritten(reason.toLocal8Bit().toStdString()));
    return out;
  };
  const QFileInfo target(out.path);
  if (lastFile.isEmpty() || target.fileName().isEmpty()) return refuse(QStringLiteral("no log file is loaded"));
  for (const QChar c : out.path) {
    if (c.category() == QChar::Other_Control) return refuse(QStringLiteral("the name holds a control character"));
  }
  if (target.isDir()) return refuse(QStringLiteral("it is a folder"));
  std::vector<std::string> logs;
  for (const QString& log : loadedLogs + QStringList{lastFile}) logs.push_back(QFile::encodeName(log).toStdString());
  // The picture and the PNG made beside it: neither may replace a log.
  const QString png = ConvertedPicturePath(out.path);
  const std::string picturePath = QFile::encodeName(out.path).toStdString();
  const auto refused = OutputsOverInputs(std::vector<std::string>{picturePath, QFile::encodeName(png).toStdString()}, logs);
  if (!refused.empty() && refused.front().subject == picturePath) {
    out.status = QString::fromLocal8Bit(OutcomeText(refused.front()));
    return out;
  }
  if (!target.absoluteDir().exists()) return refuse(QStringLiteral("the folder does not exist"));

  const QImage picture = clientArea.grab().toImage();
  QSaveFile file(out.path);
  if (!file.open(QIODevice::WriteOnly)) return refuse(file.errorString());
  if (!picture.save(&file, "BMP")) {
    file.cancelWriting();
    return refuse(file.error() != QFileDevice::NoError ? file.errorString() : QStringLiteral("the picture could not be encoded"));
  }
  if (!file.commit()) return refuse(file.errorString());

  out.saved = true;
  out.status = out.path + QStringLiteral(" saved");
  if (launch(QStringLiteral("nconvert"), ConverterArguments(out.path))) return out;

  // No converter: the PNG it would have made, written here, so that the user
  // finds a PNG either way.
  const QString pngName = QFileInfo(png).fileName();
  auto refusePng = [&out, &png](const QString& reason) {
    out.status += QStringLiteral("; ") + png + QStringLiteral(": ") +
                  QString::fromLocal8Bit(CannotBeWritten(reason.toLocal8Bit().toStdString()));
    return out;
  };
  if (!refused.empty()) {
    out.status += QStringLiteral("; ") + QString::fromLocal8Bit(OutcomeText(refused.front()));
    return out;
  }
  QSaveFile pngFile(png);
  if (!pngFile.open(QIODevice::WriteOnly) || !picture.save(&pngFile, "PNG") || !pngFile.commit()) {
    const QString reason = pngFile.error() != QFileDevice::NoError ? pngFile.errorString()
                                                                   : QStringLiteral("the picture could not be encoded");
    pngFile.cancelWriting();
    return refusePng(reason);
  }
  out.status = out.path + QStringLiteral(" and ") + pngName + QStringLiteral(" saved");
  return out;
}

}  // namespace qb2

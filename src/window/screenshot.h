// The screenshot command: the client area saved as a BMP named after the loaded
// log, then handed to the external converter nconvert.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace qb2 {

// ImagePath followed by the log's file name up to and including its extension,
// with each lower-case "kss" of the name (never of ImagePath) made "bmp".
QString ScreenshotPath(const QString& lastFile, const QString& imagePath);

// The converter's arguments for a picture, each its own argument.
QStringList ConverterArguments(const QString& picturePath);

// Where the converter leaves its PNG: the picture's path with its extension
// replaced by ".png" (added where the name has none).
QString ConvertedPicturePath(const QString& picturePath);

// Starts a program detached; returns false when it could not be started.
using ProgramLauncher = std::function<bool(const QString& program, const QStringList& arguments)>;
bool StartDetached(const QString& program, const QStringList& arguments);

struct ScreenshotOutcome {
  bool saved = false;
  QString path;
  QString status;  // the status line's text
};

// Grabs `clientArea`, writes the picture whole or not at all and, only when it
// was written, starts the converter; where that cannot be started, writes the
// PNG the converter would have made itself. Nothing is written without a
// loaded log, under a name with a control character, into a missing or
// unwritable folder, or over `lastFile` or another of `loadedLogs` (the files
// of the last Open); the status then names the path and the reason.
ScreenshotOutcome TakeScreenshot(QWidget& clientArea, const QString& lastFile, const QStringList& loadedLogs,
                                 const QString& imagePath, const ProgramLauncher& launch = StartDetached);

}  // namespace qb2

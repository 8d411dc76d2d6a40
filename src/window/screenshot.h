// The screenshot command: the client area saved as a BMP named after the loaded
// log, then handed to the external converter nconvert.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "decoding/outcome.h"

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

// The picture's outcome, its subject the picture's path; its value the PNG's
// outcome where the program wrote the PNG itself (no converter started),
// nullopt where the converter took it over or the picture was not written.
using ScreenshotOutcome = Result<std::optional<Outcome>>;

// The status line's words: "<picture> saved", "<picture> and <png name>
// saved", "<picture> saved; <png>: cannot be written: <why>", or
// "<picture>: cannot be written: <why>".
QString ScreenshotText(const ScreenshotOutcome& outcome);

// Grabs `clientArea`, writes the picture whole or not at all and, only when it
// was written, starts the converter; where that cannot be started, writes the
// PNG the converter would have made itself. Nothing is written without a
// loaded log, under a name with a control character, into a missing or
// unwritable folder, or over `lastFile` or another of `loadedLogs` (the files
// of the last Open).
ScreenshotOutcome TakeScreenshot(QWidget& clientArea, const QString& lastFile, const QStringList& loadedLogs,
                                 const QString& imagePath, const ProgramLauncher& launch = StartDetached);

}  // namespace qb2

// qb2decode: the headless companion of qb2view, for batch work and scripts.
#include <QLocale>
#include <QString>
#include <iostream>
#include <string>
#include <vector>

#include "app/decode_command.h"

namespace {

// The locale's decimal separator as Qt sees it (LC_ALL, LC_NUMERIC, LANG), so
// that files agree with what the window writes; "." where it has no ISO 8859-1
// form, since the exports are written in that encoding.
std::string LocaleDecimalSeparator() {
  const QString point = QLocale::system().decimalPoint();
  if (point.size() == 1 && point.at(0).unicode() < 256) return point.toLatin1().toStdString();
  return ".";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return qb2::RunDecodeCommand(args, LocaleDecimalSeparator(), std::cout, std::cerr);
}

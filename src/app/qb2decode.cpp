// qb2decode: the headless companion of qb2view, for batch work and scripts.
#include <QLocale>
#include <QString>
#include <iostream>
#include <string>
#include <vector>

#include "app/decode_command.h"
#include "decoding/display_text.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return qb2::RunDecodeCommand(
      args, qb2::ExportDecimalSeparator(QLocale::system().decimalPoint().toStdString()), std::cout, std::cerr);
}

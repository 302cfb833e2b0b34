#include "korvane/ui/text.h"

#include <QStringDecoder>

namespace korvane::ui {

QString from_utf8(std::string_view text) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
  return decoder(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
}

}  // namespace korvane::ui

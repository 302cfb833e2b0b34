#include "usdt_app.h"

namespace korvane {

USDTApp::USDTApp(QWidget* parent) : QWidget(parent) { setWindowTitle("Korvane"); }

}  // namespace korvane

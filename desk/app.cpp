#include "app.h"

namespace korvane {

App::App(QWidget* parent) : QWidget(parent) { setWindowTitle("Korvane"); }

}  // namespace korvane

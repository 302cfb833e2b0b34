#include <QApplication>
#include <QWidget>

#include "korvane/ui/message_boxes.h"
#include "korvane/user_data/user_data_folder.h"
#include "korvane/launcher/usdt_app.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  korvane::ui::QtMessageBoxes boxes;
  if (!korvane::enter_user_data_dir(boxes)) return 1;
  QWidget root;
  korvane::USDTApp app(&root);
  return app.run();
}

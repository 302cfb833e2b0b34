// Header images: decoding and the Lanczos-3 resampling to 90 × 90.
#include <QImage>
#include <QLabel>
#include <QPainter>

#include "desk_test_support.h"
#include "korvane/desk/image_loader.h"

namespace korvane::testing {
namespace {

QImage halves(int width, int height, const QColor& left, const QColor& right) {
  QImage image(width, height, QImage::Format_RGB32);
  QPainter painter(&image);
  painter.fillRect(0, 0, width / 2, height, left);
  painter.fillRect(width / 2, 0, width - width / 2, height, right);
  return image;
}

int distance(QRgb a, const QColor& b) {
  return std::abs(qRed(a) - b.red()) + std::abs(qGreen(a) - b.green()) +
         std::abs(qBlue(a) - b.blue()) + std::abs(qAlpha(a) - 255);
}

TEST(Lanczos3, FlatImageStaysFlatWhenShrunkOrGrown) {
  for (const QSize source : {QSize(300, 60), QSize(30, 45), QSize(90, 90)}) {
    QImage flat(source, QImage::Format_RGB32);
    flat.fill(QColor(120, 80, 200));
    const QImage out = resample_lanczos3(flat, 90, 90);
    ASSERT_EQ(out.size(), QSize(90, 90));
    for (int y = 0; y < 90; ++y) {
      for (int x = 0; x < 90; ++x) {
        ASSERT_LE(distance(out.pixel(x, y), QColor(120, 80, 200)), 3)
            << source.width() << "x" << source.height() << " at " << x << "," << y;
      }
    }
  }
}

TEST(Lanczos3, WideImageIsStretchedNotLetterboxed) {
  const QImage out = resample_lanczos3(halves(300, 60, Qt::red, Qt::blue), 90, 90);
  ASSERT_EQ(out.size(), QSize(90, 90));
  // Every row, top and bottom included, carries the picture: red on the left, blue on the right.
  for (int y : {0, 45, 89}) {
    EXPECT_LE(distance(out.pixel(2, y), Qt::red), 8) << y;
    EXPECT_LE(distance(out.pixel(87, y), Qt::blue), 8) << y;
  }
  // The edge stays where it was, in the middle.
  EXPECT_GT(qRed(out.pixel(43, 45)), qBlue(out.pixel(43, 45)));
  EXPECT_LT(qRed(out.pixel(46, 45)), qBlue(out.pixel(46, 45)));
}

TEST(Lanczos3, RejectsNothingToResample) {
  EXPECT_TRUE(resample_lanczos3(QImage(), 90, 90).isNull());
  EXPECT_TRUE(resample_lanczos3(halves(4, 4, Qt::red, Qt::blue), 0, 90).isNull());
}

TEST_F(DeskTest, WideHeaderImageFillsItsNinetySquare) {
  ASSERT_TRUE(halves(300, 60, Qt::red, Qt::blue).save(
      QString::fromStdString((dir_.path() / "q3.jpg").string()), "JPG", 95));
  auto app = make_app();
  ASSERT_EQ(app->photo2.size(), QSize(90, 90));
  EXPECT_LE(distance(app->photo2.pixel(2, 0), Qt::red), 40);
  EXPECT_LE(distance(app->photo2.pixel(87, 89), Qt::blue), 40);
  EXPECT_EQ(app->right_image_label->pixmap().size(), QSize(90, 90));
  EXPECT_EQ(app->left_image_label->text(), "q2.png");
}

}  // namespace
}  // namespace korvane::testing

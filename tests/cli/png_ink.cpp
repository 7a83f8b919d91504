// Prints the share of a PNG's pixels that are not background white: a page that rendered blank
// has next to none.
#include <QGuiApplication>
#include <QImage>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s IMAGE.png\n", argv[0]);
        return 2;
    }
    const QImage image(QString::fromLocal8Bit(argv[1]));
    if (image.isNull()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    long inked = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            inked += (qRed(p) < 240 || qGreen(p) < 240 || qBlue(p) < 240) ? 1 : 0;
        }
    }
    std::printf("%.4f\n",
                static_cast<double>(inked) / (static_cast<double>(image.width()) * image.height()));
    return 0;
}

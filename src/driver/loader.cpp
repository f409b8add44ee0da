#include "driver/loader.h"

namespace aor {

void loadPoints(std::istream& in, PointMatrix& points) {
  // A failed stream that has not met the end would never reach it: stop there as well.
  while (!in.eof() && !in.fail()) {
    for (int32_t r = 0; r < points.rows; ++r) {
      for (int32_t c = 0; c < points.cols; ++c) {
        double value = 0.0;
        if (in >> value) {
          points.at(r, c) = value;
        }
      }
    }
  }
}

}  // namespace aor

#include "io/data_set.h"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "io/input_blocks.h"
#include "io/npy_data_set.h"
#include "io/text_data_set.h"

namespace aor::general {

DataSetResult readDataSet(std::istream& in, int threads, int32_t minimumPoints) {
  DataSetResult result;
  InputBlocks input(in);
  // An input that tells its size (a string, a small file) needs no larger block.
  const std::size_t blockBytes = kTextBlockBytes * static_cast<std::size_t>(std::max(1, threads));
  const std::streamsize known = input.availableHint();
  // The hint is a lower bound (a pipe tells what it holds now): the block still takes the
  // bytes that decide the format.
  std::vector<char> block(known > 0
                              ? std::min(blockBytes, std::max(static_cast<std::size_t>(known) + 1,
                                                              kNpyMagic.size() + 1))
                              : blockBytes);
  // The first bytes decide the format; they go on to its reader.
  std::size_t held = 0;
  while (held < kNpyMagic.size()) {
    const std::size_t got = input.take(block.data() + held, block.size() - held);
    if (got == 0) {
      break;
    }
    held += got;
  }
  if (std::string_view(block.data(), std::min(held, kNpyMagic.size())) == kNpyMagic) {
    readNpyDataSet(input, std::string_view(block.data(), held), result, minimumPoints);
  } else {
    readTextDataSet(input, std::move(block), held, threads, result, minimumPoints);
  }
  return result;
}

}  // namespace aor::general

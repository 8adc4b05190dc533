#include "app/filter_kernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "app/filter_kernel_loops.h"
#include "app/filter_kernel_test_support.h"
#include "app/filter_model.h"
#include "files/files.h"

namespace morvanel {

namespace {

using testing_support::decision_bytes;
using testing_support::feed_kernel;
using testing_support::prose;
using testing_support::why_not_here;

// Whether a loop is one of the tests' loops: a vector loop's steps over the plain forms of its
// operations.
bool is_emulation(FilterLoop loop) { return steps_of(loop) != loop; }

// The tests that run on each loop in turn: a loop that this processor cannot run is skipped, and
// the test says so. The tests' loops run on every processor: their steps are what a machine
// without the vector loop tests of it.
class FilterLoopTest : public testing::TestWithParam<FilterLoop> {
 protected:
  void SetUp() override {
    const std::string why = why_not_here(GetParam());
    if (is_emulation(GetParam())) {
      ASSERT_EQ(why, "") << "a tests' loop must run everywhere";
    }
    if (!why.empty()) GTEST_SKIP() << why;
  }
};

INSTANTIATE_TEST_SUITE_P(Loops, FilterLoopTest, testing::ValuesIn(kFilterLoops),
                         [](const testing::TestParamInfo<FilterLoop>& param) {
                           return std::string(filter_loop_name(param.param));
                         });

// Stretches of a few hundred to a few thousand bytes, by turns prose and bytes that need
// decisions, some of them long runs of blanks and line feeds: text whose kind changes often,
// at every place in a vector block.
std::string stretches(std::size_t size, std::mt19937_64& random) {
  std::string text;
  while (text.size() < size) {
    const auto length = static_cast<std::size_t>(200 + random() % 3000);
    switch (random() % 3) {
      case 0:
        text += prose(length, random);
        break;
      case 1:
        text += decision_bytes(length, random);
        break;
      default:
        text += "\r\n" + std::string(length % 100, random() % 2 ? ' ' : '\n') + "\r\n";
    }
  }
  text.resize(size);
  return text;
}

// Lines of words between single blanks, in paragraphs, now and then two blanks (about one byte in
// two hundred dropped), by turns with stretches of bytes that need decisions, each long enough
// for a loop that takes the text in stretches one way each to change its way inside a block.
std::string few_drops_by_turns(std::size_t size, std::mt19937_64& random) {
  std::string text;
  while (text.size() < size) {
    const std::size_t end = text.size() + 20'000 + static_cast<std::size_t>(random() % 30'000);
    while (text.size() < end) {
      const auto pick = random() % 100;
      text += pick < 90 ? "words " : pick < 95 ? "end.\r\n" : pick < 98 ? "end.  " : "\r\n\r\n";
    }
    text += decision_bytes(10'000 + static_cast<std::size_t>(random() % 20'000), random);
  }
  text.resize(size);
  return text;
}

bool same_core(const FilterCore& a, const FilterCore& b) {
  return a.previous == b.previous && a.before_previous == b.before_previous &&
         a.last_written == b.last_written;
}

struct Input {
  const char* what;
  std::string bytes;
};

// The inputs of the tests that hold a loop to the model, drawn from random.
std::vector<Input> model_inputs(std::mt19937_64& random) {
  std::vector<Input> inputs;
  inputs.push_back({"decisions", decision_bytes(300'000, random)});
  inputs.push_back({"prose", prose(300'000, random)});
  inputs.push_back({"stretches", stretches(300'000, random)});
  inputs.push_back({"few drops by turns", few_drops_by_turns(600'000, random)});
  inputs.push_back({"line ends", std::string(5'000, '\r') + std::string(5'000, '\n') +
                                     std::string(20'000, ' ') + "\r\n\r\n\r\n  \r\n\r\r\n\n\n"});
  return inputs;
}

// The most bytes in a block, for each turn over an input: 1 (the byte by byte form), a few bytes, a
// vector block or two, a page and a file block.
constexpr std::size_t kMaxBlocks[] = {1, 5, 40, 100, kFilePage, kFileBlock};

// Each loop, on inputs split at random points into blocks of up to 1 byte (the byte by byte form),
// a few bytes, a vector block or two, a page and a file block, gives the model's document and the
// state that the plain steps leave. The inputs take every path of the loop and of the plain steps:
// the kernel built for its tests counts each path as it is taken.
TEST_P(FilterLoopTest, MatchesTheModelOnAnySplitAndTakesEveryPath) {
  const FilterLoop loop = GetParam();
  using kernel_detail::kPaths;
  using kernel_detail::path_counts;
  ASSERT_TRUE(kernel_detail::kCountsPaths) << "the kernel's tests need the kernel with its checks";
  std::fill(std::begin(path_counts), std::end(path_counts), 0);
  std::mt19937_64 random(20240607);
  const std::vector<Input> inputs = model_inputs(random);
  for (const Input& input : inputs) {
    const std::string expected = model_document(input.bytes);
    std::mt19937_64 plain_random(1);
    const FilterCore plain_core =
        feed_kernel(FilterLoop::plain, input.bytes, input.bytes.size(), plain_random).core;
    for (const std::size_t max_block : kMaxBlocks) {
      SCOPED_TRACE(testing::Message() << input.what << ", blocks of up to " << max_block);
      const auto feed = feed_kernel(loop, input.bytes, max_block, random);
      EXPECT_EQ(feed.document, expected);
      EXPECT_TRUE(same_core(feed.core, plain_core));
    }
  }
  // A tests' loop takes the paths of the vector loop whose steps it runs.
  for (std::size_t k = 0; k < kernel_detail::kPathCount; ++k) {
    if (kPaths[k].loop == steps_of(loop) || kPaths[k].loop == FilterLoop::plain) {
      EXPECT_GT(path_counts[k], 0u) << "the inputs never take the path " << kPaths[k].name;
    }
  }
}

// The output of a loop on one block and what it did: the back bytes as it left them and the bytes
// it produced, the result, the state, and how often it took each path.
struct BlockRun {
  std::string output;
  BlockResult result;
  FilterCore core;
  std::vector<std::uint64_t> paths;
};

// Converts one block of input with a loop, as the file layer would after `doc`: in a buffer of its
// own at `offset` bytes from a boundary of 64, with `back` bytes of doc in front of the output, in
// place or apart.
BlockRun run_block(FilterLoop loop, std::string_view block, FilterCore core, const std::string& doc,
                   std::size_t back, std::size_t offset, bool in_place) {
  using kernel_detail::path_counts;
  const auto aligned = [](std::vector<std::uint8_t>& buffer) {
    const auto at = reinterpret_cast<std::uintptr_t>(buffer.data());
    return buffer.data() + ((64 - at % 64) % 64);
  };
  std::vector<std::uint8_t> in_buffer(64 + offset + back + block.size());
  std::uint8_t* const in = aligned(in_buffer) + offset + back;
  std::memcpy(in, block.data(), block.size());
  std::vector<std::uint8_t> out_buffer(64 + offset + back + block.size());
  std::uint8_t* const out = in_place ? in : aligned(out_buffer) + offset + back;
  std::memcpy(out - back, doc.data() + doc.size() - back, back);
  std::fill(std::begin(path_counts), std::end(path_counts), 0);
  BlockRun run;
  run.result = convert_block(loop, core, in, block.size(), out, back);
  run.core = core;
  run.paths.assign(std::begin(path_counts), std::end(path_counts));
  run.output.assign(reinterpret_cast<const char*>(out - back), back + run.result.produced);
  return run;
}

// Each tests' loop, where the processor runs its vector loop, decides as that loop: on the inputs
// of the test against the model, split at random into blocks at random places from a boundary of
// a step, the two loops in turn on each block give the same output, result and state, and take
// each path as many times. Where the processor cannot run the vector loop, its tests' loop is
// held to the model alone (MatchesTheModelOnAnySplitAndTakesEveryPath).
class TestsLoopTest : public testing::TestWithParam<EmulatedLoop> {
 protected:
  void SetUp() override {
    if (const std::string why = why_not_here(GetParam().of); !why.empty()) GTEST_SKIP() << why;
  }
};

INSTANTIATE_TEST_SUITE_P(TestsLoops, TestsLoopTest, testing::ValuesIn(kEmulatedLoops),
                         [](const testing::TestParamInfo<EmulatedLoop>& param) {
                           return std::string(filter_loop_name(param.param.loop));
                         });

TEST_P(TestsLoopTest, DecidesAsItsVectorLoop) {
  ASSERT_TRUE(kernel_detail::kCountsPaths) << "the kernel's tests need the kernel with its checks";
  const EmulatedLoop emulated = GetParam();
  std::mt19937_64 random(20240607);
  std::vector<std::uint64_t> vector_paths(kernel_detail::kPathCount, 0);
  for (const Input& input : model_inputs(random)) {
    for (const std::size_t max_block : kMaxBlocks) {
      SCOPED_TRACE(testing::Message() << input.what << ", blocks of up to " << max_block);
      std::string doc;
      FilterCore core;
      for (std::size_t at = 0, blocks = 0; at < input.bytes.size(); ++blocks) {
        const auto draw = [&random](std::size_t below) {
          return static_cast<std::size_t>(random() % below);
        };
        const std::size_t n = std::min(input.bytes.size() - at, 1 + draw(max_block));
        const std::size_t back = std::min<std::size_t>(doc.size(), draw(3));
        const std::size_t offset = draw(64);
        const bool in_place = converts_in_place(emulated.of) && random() % 2 == 0;
        const std::string_view block = std::string_view(input.bytes).substr(at, n);
        const BlockRun vector = run_block(emulated.of, block, core, doc, back, offset, in_place);
        const BlockRun plain = run_block(emulated.loop, block, core, doc, back, offset, in_place);
        ASSERT_EQ(plain.output, vector.output) << "block " << blocks << " at " << at;
        ASSERT_EQ(plain.result.consumed, vector.result.consumed) << "block " << blocks;
        ASSERT_EQ(plain.result.patch_before, vector.result.patch_before) << "block " << blocks;
        ASSERT_TRUE(same_core(plain.core, vector.core)) << "block " << blocks;
        ASSERT_EQ(plain.paths, vector.paths) << "block " << blocks;
        for (std::size_t k = 0; k < vector_paths.size(); ++k) vector_paths[k] += vector.paths[k];
        doc.replace(doc.size() - back, back, vector.output);
        core = vector.core;
        if (vector.result.patch_before) {
          ASSERT_GE(doc.size(), 2u);
          doc[doc.size() - 2] = '\r';
          doc += '\r';
        }
        ASSERT_GT(vector.result.consumed, 0u);
        at += vector.result.consumed;
      }
      EXPECT_EQ(doc, model_document(input.bytes));
    }
  }
  // The comparison went through each path of the vector loop.
  for (std::size_t k = 0; k < kernel_detail::kPathCount; ++k) {
    if (kernel_detail::kPaths[k].loop == emulated.of) {
      EXPECT_GT(vector_paths[k], 0u) << kernel_detail::kPaths[k].name;
    }
  }
}

// The one place that chooses takes a loop that this processor has, and on x86-64 and 64-bit ARM a
// vector loop: the plain steps are left only for the processors that have none.
TEST(FilterKernelTest, TheChosenLoopIsTheVectorLoopOfTheProcessor) {
  const FilterLoop best = best_filter_loop();
  EXPECT_TRUE(has_filter_loop(best)) << filter_loop_name(best);
#if defined(__x86_64__)
  EXPECT_TRUE(best == FilterLoop::avx512 || best == FilterLoop::avx2_bmi2 ||
              best == FilterLoop::avx2 || best == FilterLoop::sse2)
      << filter_loop_name(best);
#elif defined(__aarch64__)
  EXPECT_EQ(best, FilterLoop::neon) << filter_loop_name(best);
  EXPECT_TRUE(converts_in_place(best));
#elif defined(MORVANEL_X86_32)
  // A 32-bit x86 build without SSE2 of its own takes the SSE2 loop where the processor has it.
  const bool sse2 =
      processor_instruction_sets().has_all(InstructionSets{}.with(InstructionSet::sse2));
  EXPECT_EQ(best, sse2 ? FilterLoop::sse2 : FilterLoop::plain) << filter_loop_name(best);
#elif !defined(__SSE2__)
  EXPECT_EQ(best, FilterLoop::plain) << filter_loop_name(best);
#endif
}

// A loop is chosen only where the processor reports every instruction set it is compiled for:
// a processor (or a virtual machine) may report AVX2 and hide BMI1, LZCNT or POPCNT, and the
// AVX2 loop would then stop at an illegal instruction.
TEST(FilterKernelTest, TheChoiceNeedsEveryInstructionSetOfTheLoop) {
  using enum InstructionSet;
  const InstructionSets none;
  const InstructionSets avx2_loop = none.with(avx2).with(popcnt).with(lzcnt).with(bmi1);
  const InstructionSets avx512_loop =
      avx2_loop.with(bmi2).with(avx512f).with(avx512bw).with(avx512vl).with(avx512vbmi2);
  struct Case {
    const char* what;
    InstructionSets processor;
    FilterLoop x86_64;  // the loop chosen on x86-64
  };
  const Case cases[] = {
      {"nothing beyond the build's own", none, FilterLoop::sse2},
      {"SSE2 alone", none.with(sse2), FilterLoop::sse2},
      {"AVX2, POPCNT, LZCNT and BMI1", avx2_loop, FilterLoop::avx2},
      {"AVX2 without BMI1", avx2_loop.without(bmi1), FilterLoop::sse2},
      {"AVX2 without LZCNT", avx2_loop.without(lzcnt), FilterLoop::sse2},
      {"AVX2 without POPCNT", avx2_loop.without(popcnt), FilterLoop::sse2},
      {"BMI1, LZCNT and POPCNT without AVX2", avx2_loop.without(avx2), FilterLoop::sse2},
      {"AVX-512 F, BW, VL and VBMI2 with BMI2", avx512_loop, FilterLoop::avx512},
      {"AVX-512 without VBMI2", avx512_loop.without(avx512vbmi2), FilterLoop::avx2},
      {"AVX-512 without BW", avx512_loop.without(avx512bw), FilterLoop::avx2},
      {"AVX-512 without VL", avx512_loop.without(avx512vl), FilterLoop::avx2},
      {"AVX-512 without F", avx512_loop.without(avx512f), FilterLoop::avx2},
      {"AVX-512 without BMI2", avx512_loop.without(bmi2), FilterLoop::avx2},
      {"AVX-512 without BMI1", avx512_loop.without(bmi1), FilterLoop::sse2},
      {"AVX-512 without AVX2", avx512_loop.without(avx2), FilterLoop::sse2},
      {"every instruction set", InstructionSets{~std::uint32_t{0}}, FilterLoop::avx512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FilterLoop chosen = choose_filter_loop(c.processor);
    EXPECT_TRUE(c.processor.has_all(instruction_sets_of(chosen))) << filter_loop_name(chosen);
    // The tests' loops need nothing of the processor, and the choice never takes one.
    EXPECT_FALSE(is_emulation(chosen)) << filter_loop_name(chosen);
#if defined(__x86_64__)
    EXPECT_EQ(chosen, c.x86_64) << filter_loop_name(chosen);
#elif defined(__aarch64__)
    EXPECT_EQ(chosen, FilterLoop::neon) << filter_loop_name(chosen);
#elif defined(MORVANEL_X86_32)
    EXPECT_EQ(chosen, c.processor.has_all(none.with(sse2)) ? FilterLoop::sse2 : FilterLoop::plain)
        << filter_loop_name(chosen);
#elif !defined(__SSE2__)
    EXPECT_EQ(chosen, FilterLoop::plain) << filter_loop_name(chosen);
#endif
  }
  // The processor's own choice is the same function of what it reports.
  EXPECT_EQ(best_filter_loop(), choose_filter_loop(processor_instruction_sets()));
}

// The AVX2 loop with BMI2 is chosen by what a processor says of itself, not by its instruction
// sets alone: pdep and pext are microcoded on AMD's processors (and Hygon's) before family 19h,
// hundreds of cycles each, and there the AVX2 loop without them runs instead.
TEST(FilterKernelTest, TheChoiceOfTheLoopWithBmi2GoesByMakerAndFamily) {
  using enum InstructionSet;
  using enum ProcessorMaker;
  const InstructionSets none;
  const InstructionSets with_bmi2 = none.with(avx2).with(popcnt).with(lzcnt).with(bmi1).with(bmi2);
  const InstructionSets with_avx512 =
      with_bmi2.with(avx512f).with(avx512bw).with(avx512vl).with(avx512vbmi2);
  struct Case {
    const char* what;
    ProcessorId processor;
    FilterLoop x86_64;  // the loop chosen on x86-64
  };
  const Case cases[] = {
      {"AMD Excavator (family 15h)", {amd, 0x15, 0x65, with_bmi2}, FilterLoop::avx2},
      {"AMD Zen 1 (family 17h)", {amd, 0x17, 0x01, with_bmi2}, FilterLoop::avx2},
      {"AMD Zen 2 (family 17h, model 71h)", {amd, 0x17, 0x71, with_bmi2}, FilterLoop::avx2},
      {"Hygon Dhyana (family 18h)", {hygon, 0x18, 0x00, with_bmi2}, FilterLoop::avx2},
      {"AMD Zen 3 (family 19h)", {amd, 0x19, 0x21, with_bmi2}, FilterLoop::avx2_bmi2},
      {"AMD Zen 4 (family 19h) with AVX-512", {amd, 0x19, 0x61, with_avx512}, FilterLoop::avx512},
      {"AMD Zen 5 (family 1Ah) with AVX-512", {amd, 0x1A, 0x02, with_avx512}, FilterLoop::avx512},
      {"AMD Zen 5 (family 1Ah), AVX-512 not reported",
       {amd, 0x1A, 0x02, with_bmi2},
       FilterLoop::avx2_bmi2},
      {"AMD Zen 1 that reports AVX-512", {amd, 0x17, 0x01, with_avx512}, FilterLoop::avx512},
      {"AMD Zen 3 without BMI2 reported",
       {amd, 0x19, 0x21, with_bmi2.without(bmi2)},
       FilterLoop::avx2},
      {"AMD Zen 3 without AVX2 reported",
       {amd, 0x19, 0x21, with_bmi2.without(avx2)},
       FilterLoop::sse2},
      {"Intel Haswell with BMI2 (family 6, model 3Ch)",
       {intel, 6, 0x3C, with_bmi2},
       FilterLoop::avx2_bmi2},
      {"Intel Haswell without BMI2 reported",
       {intel, 6, 0x3C, with_bmi2.without(bmi2)},
       FilterLoop::avx2},
      {"Intel Ice Lake with AVX-512 (family 6, model 7Eh)",
       {intel, 6, 0x7E, with_avx512},
       FilterLoop::avx512},
      {"Intel Goldmont without AVX2 (family 6, model 5Ch)",
       {intel, 6, 0x5C, none.with(popcnt)},
       FilterLoop::sse2},
      {"an AMD Zen 1 whose report claims fast BMI2",
       {amd, 0x17, 0x01, with_bmi2.with(fast_bmi2)},
       FilterLoop::avx2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FilterLoop chosen = choose_filter_loop(c.processor);
    EXPECT_TRUE(usable_instruction_sets(c.processor).has_all(instruction_sets_of(chosen)))
        << filter_loop_name(chosen);
#if defined(__x86_64__)
    EXPECT_EQ(chosen, c.x86_64) << filter_loop_name(chosen);
#elif defined(__aarch64__)
    EXPECT_EQ(chosen, FilterLoop::neon) << filter_loop_name(chosen);
#elif !defined(__SSE2__)
    EXPECT_EQ(chosen, FilterLoop::plain) << filter_loop_name(chosen);
#endif
  }
  EXPECT_EQ(processor_instruction_sets(), usable_instruction_sets(this_processor()));
}

#if defined(__x86_64__) && defined(__linux__)
// This processor's maker, family and model as CPUID gives them are those the system reads from
// it (/proc/cpuinfo: vendor_id, cpu family, model).
TEST(FilterKernelTest, ThisProcessorIsTheOneTheSystemNames) {
  std::ifstream info("/proc/cpuinfo");
  ASSERT_TRUE(info) << "no /proc/cpuinfo";
  std::string vendor;
  long family = -1;
  long model = -1;
  for (std::string line; std::getline(info, line) && !line.empty();) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || colon + 2 > line.size()) continue;
    const std::string key = line.substr(0, line.find_last_not_of(" \t", colon - 1) + 1);
    const std::string value = line.substr(colon + 2);
    if (key == "vendor_id") vendor = value;
    if (key == "cpu family") family = std::stol(value);
    if (key == "model") model = std::stol(value);
  }
  ASSERT_FALSE(vendor.empty());
  const ProcessorId processor = this_processor();
  const ProcessorMaker maker = vendor == "GenuineIntel"   ? ProcessorMaker::intel
                               : vendor == "AuthenticAMD" ? ProcessorMaker::amd
                               : vendor == "HygonGenuine" ? ProcessorMaker::hygon
                                                          : ProcessorMaker::other;
  EXPECT_EQ(processor.maker, maker) << vendor;
  EXPECT_EQ(static_cast<long>(processor.family), family);
  EXPECT_EQ(static_cast<long>(processor.model), model);
}
#endif

// A block that starts with the carriage return of a back-patch. When two bytes were written in
// front of it the kernel makes the patch itself; with fewer, the line end to rewrite lies outside
// what it was given, and it reports the patch for the caller to make.
TEST_P(FilterLoopTest, ABackPatchInFrontOfTheBlockIsReported) {
  const FilterLoop loop = GetParam();
  // "ab\r\n" before: state previous 0x0A, before_previous 0x0D, last written 0x0A; the output so
  // far is "ab\x8D\n".
  const std::string written = "ab\x8D\n";
  const std::string block =
      "\r\nnext line of the block, long enough for the vector loops, even those that take 64\r\n"
      "bytes a step: the plain steps take up to 63 first, up to the next boundary of a step,\r\n"
      "and leave the rest of the block to the vector loop.\r\n";
  for (std::size_t back = 0; back <= 2; ++back) {
    SCOPED_TRACE(testing::Message() << "back " << back);
    FilterCore core{0x0A, 0x0D, 0x0A};
    std::vector<std::uint8_t> buffer(back + block.size());
    std::copy(written.end() - static_cast<std::ptrdiff_t>(back), written.end(), buffer.begin());
    std::vector<std::uint8_t> in(block.begin(), block.end());
    const BlockResult result =
        convert_block(loop, core, in.data(), in.size(), buffer.data() + back, back);
    if (back < 2) {
      EXPECT_TRUE(result.patch_before);
      EXPECT_EQ(result.consumed, 1u);
      EXPECT_EQ(result.produced, 0u);
      EXPECT_TRUE(same_core(core, FilterCore{0x0D, 0x0A, 0x0D}));
    } else {
      EXPECT_FALSE(result.patch_before);
      EXPECT_EQ(result.consumed, block.size());
      const std::string out(buffer.begin(), buffer.begin() + 2 + result.produced);
      const std::string document = model_document("ab\r\n" + block);
      EXPECT_EQ(out, document.substr(document.size() - out.size()));
      EXPECT_EQ(out.substr(0, 3), "\r\n\r");
    }
  }
}

}  // namespace
}  // namespace morvanel

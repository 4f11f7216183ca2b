// The argument object of each command: what is read, what is refused and with which text, and
// that a refused command touches nothing.

#include <gtest/gtest.h>

#include <random>

#include "native/command_arguments.h"
#include "native/native_commands.h"
#include "recording_print_backend.h"
#include "test_support.h"

namespace hw::native {
namespace {

using testing::RecordingPrintBackend;
using testing::ScratchFolder;

// One refused call: the command name, its argument text and the exact failure text the handler
// must reply with.
struct Refusal {
    const char* command;
    // Each $P is replaced by a file path inside a fresh scratch folder, so a case that wrongly
    // wrote would leave a file behind.
    const char* args;  // "$P" stands for a path inside the scratch folder
    const char* text;
};

// gtest prints a parameter through this in failure messages, so a failing case shows its command
// and arguments instead of raw bytes.
void PrintTo(const Refusal& refusal, std::ostream* out) {
    *out << refusal.command << " " << refusal.args;
}

// Replaces every occurrence of from with to. The search resumes after the inserted text, so a
// replacement that itself contains from is not replaced again.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Members are read in a fixed order and reading stops at the first failure, so a case wrong in
// both path and data names only path. Numbers keep the kind their spelling gives: 1.0 and 1e2 are
// floating point, shown with a trailing .0 (1e2 as 100.0). 18446744073709551616, one above the
// largest unsigned 64-bit value, also reads as floating point. Text that is not exactly one JSON
// object (a leading zero, a trailing comma, an array, trailing words) counts as an object with no
// members, so the first required member is reported missing.
const Refusal kRefusals[] = {
    // write_file reads path, then data.
    {"write_file", R"({})",
     "invalid args `path` for command `write_file`: command write_file missing required key path"},
    {"write_file", R"({"data":"x"})",
     "invalid args `path` for command `write_file`: command write_file missing required key path"},
    {"write_file", R"({"path":"$P"})",
     "invalid args `data` for command `write_file`: command write_file missing required key data"},
    {"write_file", R"({"path":5,"data":[1]})",
     "invalid args `path` for command `write_file`: invalid type: integer `5`, expected a string"},
    {"write_file", R"({"path":-5,"data":[1]})",
     "invalid args `path` for command `write_file`: invalid type: integer `-5`, expected a string"},
    {"write_file", R"({"path":1.5,"data":[1]})",
     "invalid args `path` for command `write_file`: invalid type: floating point `1.5`, expected a "
     "string"},
    {"write_file", R"({"path":null,"data":[1]})",
     "invalid args `path` for command `write_file`: invalid type: null, expected a string"},
    {"write_file", R"({"path":true,"data":[1]})",
     "invalid args `path` for command `write_file`: invalid type: boolean `true`, expected a "
     "string"},
    {"write_file", R"({"path":[1,2],"data":[1]})",
     "invalid args `path` for command `write_file`: invalid type: sequence, expected a string"},
    {"write_file", R"({"path":["$P"],"data":[1]})",
     "invalid args `path` for command `write_file`: invalid type: sequence, expected a string"},
    {"write_file", R"({"path":{"p":"$P"},"data":[1]})",
     "invalid args `path` for command `write_file`: invalid type: map, expected a string"},
    {"write_file", R"({"path":"$P","data":[256]})",
     "invalid args `data` for command `write_file`: invalid value: integer `256`, expected u8"},
    {"write_file", R"({"path":"$P","data":[-1]})",
     "invalid args `data` for command `write_file`: invalid value: integer `-1`, expected u8"},
    {"write_file", R"({"path":"$P","data":[1.5]})",
     "invalid args `data` for command `write_file`: invalid type: floating point `1.5`, expected "
     "u8"},
    {"write_file", R"({"path":"$P","data":[1.0]})",
     "invalid args `data` for command `write_file`: invalid type: floating point `1.0`, expected "
     "u8"},
    {"write_file", R"({"path":"$P","data":[1e2]})",
     "invalid args `data` for command `write_file`: invalid type: floating point `100.0`, expected "
     "u8"},
    {"write_file", R"({"path":"$P","data":["7"]})",
     "invalid args `data` for command `write_file`: invalid type: string \"7\", expected u8"},
    {"write_file", R"({"path":"$P","data":[null]})",
     "invalid args `data` for command `write_file`: invalid type: null, expected u8"},
    {"write_file", R"({"path":"$P","data":[false]})",
     "invalid args `data` for command `write_file`: invalid type: boolean `false`, expected u8"},
    {"write_file", R"({"path":"$P","data":[[1]]})",
     "invalid args `data` for command `write_file`: invalid type: sequence, expected u8"},
    {"write_file", R"({"path":"$P","data":[{}]})",
     "invalid args `data` for command `write_file`: invalid type: map, expected u8"},
    // The first element that is no byte is named, wherever it stands.
    {"write_file", R"({"path":"$P","data":[0,255,1000,"x"]})",
     "invalid args `data` for command `write_file`: invalid value: integer `1000`, expected u8"},
    {"write_file", R"({"path":"$P","data":[0, 1, [2, 3], 256]})",
     "invalid args `data` for command `write_file`: invalid type: sequence, expected u8"},
    {"write_file", R"({"path":"$P","data":[18446744073709551616]})",
     "invalid args `data` for command `write_file`: invalid type: floating point "
     "`18446744073709551616.0`, expected u8"},
    {"write_file", R"({"path":"$P","data":"AAEC"})",
     "invalid args `data` for command `write_file`: invalid type: string \"AAEC\", expected a "
     "sequence"},
    {"write_file", R"({"path":"$P","data":null})",
     "invalid args `data` for command `write_file`: invalid type: null, expected a sequence"},
    {"write_file", R"({"path":"$P","data":7})",
     "invalid args `data` for command `write_file`: invalid type: integer `7`, expected a "
     "sequence"},
    {"write_file", R"({"path":"$P","data":{"0":1}})",
     "invalid args `data` for command `write_file`: invalid type: map, expected a sequence"},
    // Text that is no JSON object has no members.
    {"write_file", R"(not json)",
     "invalid args `path` for command `write_file`: command write_file missing required key path"},
    {"write_file", R"({"path":"$P","data":[01]})",
     "invalid args `path` for command `write_file`: command write_file missing required key path"},
    {"write_file", R"({"path":"$P","data":[1,]})",
     "invalid args `path` for command `write_file`: command write_file missing required key path"},
    {"write_file", R"(["$P",[1]])",
     "invalid args `path` for command `write_file`: command write_file missing required key path"},
    {"write_file", R"({"path":"$P","data":[1]} trailing)",
     "invalid args `path` for command `write_file`: command write_file missing required key path"},
    // Key names are exact.
    {"write_file", R"({"Path":"$P","data":[1]})",
     "invalid args `path` for command `write_file`: command write_file missing required key path"},

    {"remove_file", R"({})",
     "invalid args `path` for command `remove_file`: command remove_file missing required key "
     "path"},
    {"remove_file", R"({"path":7})",
     "invalid args `path` for command `remove_file`: invalid type: integer `7`, expected a string"},
    {"remove_file", R"({"path":null})",
     "invalid args `path` for command `remove_file`: invalid type: null, expected a string"},
    {"file_exists", R"({"file":"$P"})",
     "invalid args `path` for command `file_exists`: command file_exists missing required key "
     "path"},
    {"file_exists", R"({"path":["$P"]})",
     "invalid args `path` for command `file_exists`: invalid type: sequence, expected a string"},
    {"dir_exists", R"({})",
     "invalid args `path` for command `dir_exists`: command dir_exists missing required key path"},
    {"dir_exists", R"({"path":false})",
     "invalid args `path` for command `dir_exists`: invalid type: boolean `false`, expected a "
     "string"},

    // print_pdf reads printer (null and absent mean none), then pdf.
    {"print_pdf", R"({})",
     "invalid args `pdf` for command `print_pdf`: command print_pdf missing required key pdf"},
    {"print_pdf", R"({"printer":"Office"})",
     "invalid args `pdf` for command `print_pdf`: command print_pdf missing required key pdf"},
    {"print_pdf", R"({"printer":5})",
     "invalid args `printer` for command `print_pdf`: invalid type: integer `5`, expected a "
     "string"},
    {"print_pdf", R"({"printer":["Office"],"pdf":[1]})",
     "invalid args `printer` for command `print_pdf`: invalid type: sequence, expected a string"},
    {"print_pdf", R"({"printer":[],"pdf":[1]})",
     "invalid args `printer` for command `print_pdf`: invalid type: sequence, expected a string"},
    {"print_pdf", R"({"printer":{},"pdf":[1]})",
     "invalid args `printer` for command `print_pdf`: invalid type: map, expected a string"},
    {"print_pdf", R"({"printer":null,"pdf":[37,256]})",
     "invalid args `pdf` for command `print_pdf`: invalid value: integer `256`, expected u8"},
    {"print_pdf", R"({"pdf":["7"]})",
     "invalid args `pdf` for command `print_pdf`: invalid type: string \"7\", expected u8"},
    {"print_pdf", R"({"pdf":null})",
     "invalid args `pdf` for command `print_pdf`: invalid type: null, expected a sequence"},
};

// Runs once per kRefusals entry; each run gets its own scratch folder and its own recording print
// backend.
class ArgumentRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(ArgumentRefusal, AnswersTheTextAndTouchesNothing) {
    const Refusal& refusal = GetParam();
    ScratchFolder folder;
    const std::string target = folder / "design.pes";
    auto printing = std::make_shared<RecordingPrintBackend>();
    const NativeCommandHandler handler(printing);

    int replies = 0;
    NativeAnswer answer;
    // The callback counts replies so the test can require exactly one answer for a refusal, and it
    // keeps that answer.
    const bool handled = handler.handle(refusal.command, replace_all(refusal.args, "$P", target),
                                        [&](NativeAnswer given) {
                                            ++replies;
                                            answer = std::move(given);
                                        });

    EXPECT_TRUE(handled);
    EXPECT_EQ(replies, 1);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.failure, refusal.text);
    // A refusal must come before any effect: no file may appear in the folder and no print job may
    // be recorded.
    EXPECT_TRUE(folder.names().empty()) << "a refused command created a file";
    EXPECT_TRUE(printing->jobs.empty()) << "a refused command printed";
}

// Each test is named from its command and its index in kRefusals, for example write_file_0 for the
// first entry, because argument texts hold characters gtest does not accept in names.
INSTANTIATE_TEST_SUITE_P(EveryCommand, ArgumentRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& param) {
                             return std::string(param.param.command) + "_" +
                                    std::to_string(param.index);
                         });

// Runs one command and returns its answer, requiring handle to return true.
NativeAnswer run(const NativeCommandHandler& handler, const std::string& name,
                 const std::string& args) {
    // The answer starts as a failure reading no answer, so a handler that never calls back shows
    // up as that failure text.
    NativeAnswer answer = NativeAnswer::failed("no answer");
    EXPECT_TRUE(handler.handle(name, args, [&](NativeAnswer given) { answer = std::move(given); }));
    return answer;
}

// A refused write must leave the earlier content in place and no other file in the folder.
TEST(ArgumentReading, RefusedWriteLeavesAnExistingFileAsItWas) {
    ScratchFolder folder;
    const std::string target = folder / "design.pes";
    testing::write_text(target, "old design");
    const NativeCommandHandler handler(std::make_shared<RecordingPrintBackend>());

    // Each data value is refused for a different reason: too large, negative, fractional, a
    // string, or a nested array.
    for (const char* data : {"[256]", "[-1]", "[1.5]", R"(["7"])", "[1,[2]]"}) {
        const auto answer =
            run(handler, "write_file", R"({"path":")" + target + R"(","data":)" + data + "}");
        EXPECT_FALSE(answer.ok) << data;
    }
    EXPECT_EQ(testing::read_file(target), "old design");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"design.pes"});
}

// Bytes that came decoded beside the text count as the member of their name, given last.
TEST(ArgumentReading, AttachedBytesReadAsTheMemberOfTheirName) {
    ScratchFolder folder;
    const std::string target = folder / "design.pes";
    auto printing = std::make_shared<RecordingPrintBackend>();
    const NativeCommandHandler handler(printing);
    // Passes the bytes through the handle overload that takes an AttachedBytes pointer. The bytes
    // live in the lambda's parameter for the length of the call.
    const auto with = [&](const std::string& name, const std::string& args, AttachedBytes bytes) {
        NativeAnswer answer = NativeAnswer::failed("no answer");
        EXPECT_TRUE(handler.handle(name, args, &bytes,
                                   [&](NativeAnswer given) { answer = std::move(given); }));
        return answer;
    };
    const std::string path = R"("path":")" + target + R"(")";

    // In place of an absent member, and of one sent as numbers (even bad ones).
    EXPECT_TRUE(with("write_file", "{" + path + "}", {"data", {104, 105}}).ok);
    EXPECT_EQ(testing::read_file(target), "hi");
    // Attached data takes the place of the text's data even when that text value would be refused:
    // [256] is ignored, and the file holds the bytes 0 and 255.
    EXPECT_TRUE(with("write_file", "{" + path + R"(,"data":[256]})", {"data", {0, 255}}).ok);
    EXPECT_EQ(testing::read_file(target), std::string("\0\xff", 2));
    EXPECT_TRUE(with("print_pdf", R"({"printer":null})", {"pdf", {37, 80}}).ok);
    ASSERT_EQ(printing->jobs.size(), 1u);
    EXPECT_EQ(printing->jobs[0].pdf, (std::vector<std::uint8_t>{37, 80}));

    // Where a text belongs they are the sequence they stand for; the arguments' order holds.
    EXPECT_EQ(with("write_file", R"({"data":[]})", {"path", {1}}).failure,
              "invalid args `path` for command `write_file`: invalid type: sequence, expected a "
              "string");
    // Attached data does not cover for a missing path: path is still read first and reported
    // missing.
    EXPECT_EQ(with("write_file", "{}", {"data", {1}}).failure,
              "invalid args `path` for command `write_file`: command write_file missing required "
              "key path");
    // Bytes under a name the command does not read change nothing, and text that is not JSON still
    // reports path as missing.
    EXPECT_EQ(with("write_file", "not json", {"other", {1}}).failure,
              "invalid args `path` for command `write_file`: command write_file missing required "
              "key path");
}

TEST(ArgumentReading, MembersACommandDoesNotReadAreIgnored) {
    ScratchFolder folder;
    const std::string target = folder / "design.pes";
    auto printing = std::make_shared<RecordingPrintBackend>();
    const NativeCommandHandler handler(printing);

    // Unknown members, even deeply nested ones, and members that belong to other commands, such as
    // printer here, are skipped without being checked.
    const auto written = run(handler, "write_file",
                             R"({"extra":{"nested":[1,[2,{"x":null}]]},"path":")" + target +
                                 R"(","data":[104,105],"printer":5})");
    EXPECT_TRUE(written.ok) << written.failure;
    EXPECT_EQ(testing::read_file(target), "hi");

    // list_printers reads no member, so wrongly typed members and even text that is not JSON still
    // succeed; the list returned here is Office and Label.
    const auto listed = run(handler, "list_printers", R"({"path":5,"pdf":"x"})");
    EXPECT_TRUE(listed.ok);
    EXPECT_EQ(listed.value, nlohmann::json({"Office", "Label"}));
    EXPECT_TRUE(run(handler, "list_printers", "not even json").ok);

    // file_exists never reads data, so [256] cannot make it refuse; the value is JSON true because
    // the file was written above.
    EXPECT_EQ(run(handler, "file_exists", R"({"path":")" + target + R"(","data":[256]})").value,
              true);
}

// Both a null printer and an absent one reach the backend as nullopt; any other text passes with
// surrounding spaces kept, and an empty pdf is accepted.
TEST(ArgumentReading, PrinterNullOrAbsentMeansNoneAndAnyTextPassesAsSent) {
    auto printing = std::make_shared<RecordingPrintBackend>();
    const NativeCommandHandler handler(printing);

    EXPECT_TRUE(run(handler, "print_pdf", R"({"printer":null,"pdf":[37,80]})").ok);
    EXPECT_TRUE(run(handler, "print_pdf", R"({"pdf":[]})").ok);
    EXPECT_TRUE(run(handler, "print_pdf", R"({"printer":" Office 2 ","pdf":[0]})").ok);

    ASSERT_EQ(printing->jobs.size(), 3u);
    EXPECT_EQ(printing->jobs[0].printer, std::nullopt);
    EXPECT_EQ(printing->jobs[0].pdf, (std::vector<std::uint8_t>{37, 80}));
    EXPECT_EQ(printing->jobs[1].printer, std::nullopt);
    EXPECT_TRUE(printing->jobs[1].pdf.empty());
    EXPECT_EQ(printing->jobs[2].printer, " Office 2 ");
}

TEST(ArgumentReading, TextIsTakenExactlyAsSent) {
    // JSON escapes are decoded and nothing else changes: the doubled backslash becomes one, the
    // u00e9 escape becomes the UTF-8 bytes C3 A9, escaped quotes become plain quotes, and the
    // trailing space stays. path2 is a different key and is not taken for path.
    auto args = CommandArguments::parse(R"({"path":"C:/a\\b\u00e9 \"q\" ","path2":1})");
    auto path = args.text("remove_file", "path");
    ASSERT_TRUE(path.ok());
    EXPECT_EQ(path.value(), "C:/a\\b\xC3\xA9 \"q\" ");
}

TEST(ArgumentReading, AMemberGivenTwiceCountsWithItsLastValue) {
    // A duplicate key is not refused and its last value counts, so the earlier string under data
    // causes no type error.
    auto args = CommandArguments::parse(R"({"data":"x","data":[1,2],"path":"a","path":"b"})");
    EXPECT_EQ(args.text("write_file", "path").value(), "b");
    EXPECT_EQ(args.bytes("write_file", "data").value(), (std::vector<std::uint8_t>{1, 2}));
}

// Byte arrays are read by a fast scanner with the general reader behind it; whatever the
// layout, both must agree with what the JSON says.
TEST(ArgumentReading, ByteArraysReadTheSameWhateverTheirLayout) {
    // Whitespace between any tokens, -0 read as 0, and values on each side of the digit-count
    // boundaries must all read the same.
    const std::pair<const char*, std::vector<std::uint8_t>> cases[] = {
        {R"({"data":[]})", {}},
        {R"({"data":[ ]})", {}},
        {"{ \"data\" :\n[ 0 ,\t255\r\n,7 ] }", {0, 255, 7}},
        {R"({"data":[-0, 0, 10, 99, 100, 199, 200, 249, 250, 255]})",
         {0, 0, 10, 99, 100, 199, 200, 249, 250, 255}},
        {R"({"data":[1,2,3],"path":"x"})", {1, 2, 3}},
    };
    for (const auto& [json, expected] : cases) {
        auto args = CommandArguments::parse(json);
        auto bytes = args.bytes("write_file", "data");
        ASSERT_TRUE(bytes.ok()) << json << ": " << bytes.refusal();
        EXPECT_EQ(bytes.value(), expected) << json;
    }

    // The fixed seed gives the same 200 rounds on every run. Lengths run from 0 to 299, and about
    // one separator in four carries spaces and a newline.
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        std::vector<std::uint8_t> expected(random() % 300);
        std::string json = R"({"data":[)";
        for (std::size_t i = 0; i < expected.size(); ++i) {
            expected[i] = static_cast<std::uint8_t>(random());
            if (i != 0) json += random() % 4 == 0 ? " ,\n " : ",";
            json += std::to_string(expected[i]);
        }
        json += "]}";
        auto args = CommandArguments::parse(json);
        auto bytes = args.bytes("write_file", "data");
        ASSERT_TRUE(bytes.ok()) << json;
        EXPECT_EQ(bytes.value(), expected);
        // The general JSON reader serves as the second reference, so the scanner and nlohmann must
        // agree on every generated array.
        EXPECT_EQ(bytes.value(),
                  nlohmann::json::parse(json)["data"].get<std::vector<std::uint8_t>>());
    }
}

// Each element spelling, at the very end of the text and with text after it (the scanner reads
// several characters at once where there is room), against the general JSON reader.
TEST(ArgumentReading, EveryElementSpellingAgreesWithTheGeneralReader) {
    // The elements cover valid bytes, values out of range, leading zeros, signs, fractions,
    // exponents, a trailing letter and surrounding whitespace.
    const char* elements[] = {"0",  "7",  "42",  "255", "256", "999", "1000", "01", "00",
                              "-0", "-1", "1.5", "1e2", "2E1", "1a",  "25 ",  " 9", "3\n"};
    // The layouts put the element just before the closing bracket, before a long tail, between
    // other bytes, and twice in a row.
    const char* layouts[] = {R"({"data":[%]})", R"({"data":[%],"path":"a long tail"})",
                             R"({"data":[1,%,2]})", R"({"data":[%,%]})"};
    for (const char* element : elements) {
        for (const char* layout : layouts) {
            const std::string json = replace_all(layout, "%", element);
            // Parsing here throws no exceptions: invalid JSON comes back discarded and leaves
            // expected empty, meaning the scanner must refuse as well.
            const auto reference = nlohmann::json::parse(json, nullptr, false);
            std::optional<std::vector<std::uint8_t>> expected;
            if (!reference.is_discarded()) {
                expected.emplace();
                for (const auto& item : reference["data"]) {
                    // An element counts as a byte only when the general reader sees an integer
                    // from 0 to 255; any other element means the whole array is expected to be
                    // refused.
                    if (!item.is_number_integer() || item.get<std::int64_t>() < 0 ||
                        item.get<std::int64_t>() > 255) {
                        expected.reset();
                        break;
                    }
                    expected->push_back(static_cast<std::uint8_t>(item.get<std::int64_t>()));
                }
            }
            auto args = CommandArguments::parse(json);
            auto bytes = args.bytes("write_file", "data");
            // Only agreement is required: both accept with the same bytes, or both refuse.
            EXPECT_EQ(bytes.ok(), expected.has_value()) << json;
            if (bytes.ok() && expected) {
                EXPECT_EQ(bytes.value(), *expected) << json;
            }
        }
    }
}

// A page may send anything; nesting a million deep must be refused, not overflow the stack.
TEST(ArgumentReading, DeeplyNestedArraysAreRefused) {
    // A million opening brackets and as many closing ones; the answer must be the ordinary type
    // refusal for a sequence where a byte or a string belongs.
    const std::string nested = std::string(1'000'000, '[') + std::string(1'000'000, ']');
    const NativeCommandHandler handler(std::make_shared<RecordingPrintBackend>());
    EXPECT_EQ(run(handler, "write_file", R"({"path":"x","data":)" + nested + "}").failure,
              "invalid args `data` for command `write_file`: invalid type: sequence, expected u8");
    EXPECT_EQ(run(handler, "remove_file", R"({"path":)" + nested + "}").failure,
              "invalid args `path` for command `remove_file`: invalid type: sequence, expected a "
              "string");
}

TEST(ArgumentReading, AFailureTextCrossesTheChannelAsAJsonString) {
    EXPECT_EQ(NativeAnswer::failed("a \"b\"").channel_json(), R"("a \"b\"")");
    // A byte that is not valid UTF-8, FF here, becomes the replacement character EF BF BD, so the
    // failure text stays a valid JSON string.
    EXPECT_EQ(NativeAnswer::failed("bad \xFF byte").channel_json(), "\"bad \xEF\xBF\xBD byte\"");
    EXPECT_EQ(NativeAnswer::success(nullptr).channel_json(), "null");
    EXPECT_EQ(NativeAnswer::success({"a", "b"}).channel_json(), R"(["a","b"])");
}

}  // namespace
}  // namespace hw::native

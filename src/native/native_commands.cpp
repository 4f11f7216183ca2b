/*
 * Turns a command name and its JSON arguments into one answer for the reply. list_printers and
 * print_pdf go to the print backend, and the file commands go to the file-system functions.
 * Arguments are parsed only for names this code handles, and attached bytes are passed along for
 * the byte arguments. Each handled name gets exactly one reply call and returns true; any other
 * name returns false with no reply. handle_native_command builds a fresh handler around the system
 * print backend on every call.
 */
#include "native/native_commands.h"

#include "native/command_arguments.h"
#include "native/file_system.h"

namespace hw::native {
namespace {

// The failure text names the path first, as in "/tmp/a.txt: " followed by the system's reason from
// reason_text.
std::string path_failure(const std::string& path, const OsError& error) {
    return path + ": " + reason_text(error);
}

// The system reads a path up to its first NUL character, so a path holding one would name
// another file: it is refused before the system is asked.
bool holds_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

std::string nul_failure(const std::string& path) {
    return path + ": path contains a NUL character";
}

NativeAnswer answer_write_file(CommandArguments& args) {
    auto path = args.text("write_file", "path");
    if (!path.ok()) return NativeAnswer::failed(path.refusal());
    auto data = args.bytes("write_file", "data");
    if (!data.ok()) return NativeAnswer::failed(data.refusal());
    // The NUL check comes after both arguments are read, so a missing or bad data argument is
    // reported before a NUL in the path.
    if (holds_nul(path.value())) return NativeAnswer::failed(nul_failure(path.value()));
    if (const auto error = write_file_replacing(path.value(), data.value())) {
        return NativeAnswer::failed(path_failure(path.value(), *error));
    }
    return NativeAnswer::success(nullptr);
}

NativeAnswer answer_remove_file(const CommandArguments& args) {
    auto path = args.text("remove_file", "path");
    if (!path.ok()) return NativeAnswer::failed(path.refusal());
    if (holds_nul(path.value())) return NativeAnswer::failed(nul_failure(path.value()));
    if (const auto error = remove_file(path.value())) {
        return NativeAnswer::failed(path_failure(path.value(), *error));
    }
    return NativeAnswer::success(nullptr);
}

// Test is is_regular_file or is_directory, chosen at compile time. The command name is used in
// refusal texts.
template <bool (*Test)(const std::string&)>
NativeAnswer answer_exists(const CommandArguments& args, std::string_view command) {
    auto path = args.text(command, "path");
    if (!path.ok()) return NativeAnswer::failed(path.refusal());
    // A path holding a NUL answers false without asking the system, but a missing or bad path
    // argument is still a failure, not false.
    return NativeAnswer::success(!holds_nul(path.value()) && Test(path.value()));
}

NativeAnswer answer_print_pdf(CommandArguments& args, const PrintBackend& printing) {
    auto printer = args.optional_text("print_pdf", "printer");
    if (!printer.ok()) return NativeAnswer::failed(printer.refusal());
    auto pdf = args.bytes("print_pdf", "pdf");
    if (!pdf.ok()) return NativeAnswer::failed(pdf.refusal());
    // The backend returns a failure text when printing fails and nothing on success.
    if (auto failure = printing.print_pdf(printer.value(), pdf.value())) {
        return NativeAnswer::failed(std::move(*failure));
    }
    return NativeAnswer::success(nullptr);
}

}  // namespace

NativeCommandHandler::NativeCommandHandler(std::shared_ptr<const PrintBackend> printing)
    : printing_(std::move(printing)) {}

bool NativeCommandHandler::handle(std::string_view name, std::string_view args_json,
                                  const NativeReply& reply) const {
    return handle(name, args_json, nullptr, reply);
}

bool NativeCommandHandler::handle(std::string_view name, std::string_view args_json,
                                  AttachedBytes* attached, const NativeReply& reply) const {
    if (name == "list_printers") {
        // list_printers takes no arguments, so args_json is never parsed for it.
        reply(NativeAnswer::success(printing_->list_printers()));
        return true;
    }
    // Unknown names return false before any parsing and without replying, so the caller gives the
    // not-found answer.
    if (name != "write_file" && name != "remove_file" && name != "file_exists" &&
        name != "dir_exists" && name != "print_pdf") {
        return false;
    }
    // The arguments are parsed once here for all five commands that take them; attached may be
    // null.
    auto args = CommandArguments::parse(args_json, attached);
    if (name == "write_file") {
        reply(answer_write_file(args));
    } else if (name == "remove_file") {
        reply(answer_remove_file(args));
    } else if (name == "file_exists") {
        reply(answer_exists<is_regular_file>(args, name));
    } else if (name == "dir_exists") {
        reply(answer_exists<is_directory>(args, name));
    } else {
        reply(answer_print_pdf(args, *printing_));
    }
    return true;
}

bool handle_native_command(std::string_view name, std::string_view args_json,
                           const NativeReply& reply) {
    return handle_native_command(name, args_json, nullptr, reply);
}

bool handle_native_command(std::string_view name, std::string_view args_json,
                           AttachedBytes* attached, const NativeReply& reply) {
    // Nothing is kept between commands: each call builds its own handler and system print backend.
    return NativeCommandHandler(make_system_print_backend())
        .handle(name, args_json, attached, reply);
}

}  // namespace hw::native

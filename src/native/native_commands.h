#pragma once
// The native command handler: the six commands the page calls without a grant.
//
//   write_file    {path, data}     -> null            | "<path>: <reason>"
//   remove_file   {path}           -> null            | "<path>: <reason>"
//   file_exists   {path}           -> true / false
//   dir_exists    {path}           -> true / false
//   list_printers {}               -> [names]
//   print_pdf     {printer?, pdf}  -> null            | one of the printing failure texts
//
// A handler call does the whole work and answers through `reply` exactly once before it
// returns. It blocks for as long as the work takes (a print job waits for the printing tool),
// so the host runs it off its window thread: see NativeCommandWorker.

#include <memory>
#include <string_view>

#include "native/attached_bytes.h"
#include "native/native_answer.h"
#include "native/print_backend.h"

namespace hw::native {

class NativeCommandHandler {
  public:
    explicit NativeCommandHandler(std::shared_ptr<const PrintBackend> printing);

    // Handles `name` (compared whole and case-sensitively) with the argument object given as
    // JSON text. Returns false, answering nothing, for a name it does not know.
    bool handle(std::string_view name, std::string_view args_json, const NativeReply& reply) const;
    // As above, with a bytes argument that came decoded (may be null); its bytes are moved out.
    bool handle(std::string_view name, std::string_view args_json, AttachedBytes* attached,
                const NativeReply& reply) const;

  private:
    std::shared_ptr<const PrintBackend> printing_;
};

// The handler with this system's printing backend.
bool handle_native_command(std::string_view name, std::string_view args_json,
                           const NativeReply& reply);
bool handle_native_command(std::string_view name, std::string_view args_json,
                           AttachedBytes* attached, const NativeReply& reply);

}  // namespace hw::native

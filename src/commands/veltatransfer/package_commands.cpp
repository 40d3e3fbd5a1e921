/*
 * Runs the package commands in two shapes. Creating reads its arguments, checks each path, then
 * finds the signer, builds the package and writes it in one blocking job. The reading commands
 * each build a job that takes the loaded identities, then hand it to run_package_job with the
 * resolver; that function loads the identities, runs the job, asks about the sender where wanted
 * and answers. Paths from the page are checked before any file is touched, and each job owns its
 * inputs because it runs on another thread.
 */
#include "commands/veltatransfer/package_commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/startup_state.h"
#include "commands/args.h"
#include "commands/database_command.h"
#include "commands/responses.h"
#include "commands/veltatransfer/package_paths.h"
#include "commands/veltatransfer/package_results.h"
#include "commands/veltatransfer/sender_check.h"
#include "core/ui_language.h"
#include "storage/blocking_job.h"
#include "veltatransfer/identity/identity_helpers.h"
#include "veltatransfer/identity/identity_store.h"
#include "veltatransfer/package/package_bodies.h"
#include "veltatransfer/package/package_create.h"

namespace velta::commands {

using transfer::VltrIdentity;
using Identities = std::vector<VltrIdentity>;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The whole file is read into memory. An empty file gives an empty vector and no error, so it is
// left to the package code to reject it.
Result<Bytes> read_package_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return AppError::io(std::error_code(errno, std::generic_category()));
    Bytes out;
    std::uint8_t buf[1 << 16];
    for (;;) {
        // A read may return fewer bytes than asked for, so only zero marks the end. With full
        // reads, a file of 150000 bytes arrives as 65536, 65536 and 18928 bytes, followed by the
        // zero.
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // A signal that interrupts the read is no failure; the same read is tried again and
            // nothing is lost from what was gathered.
            if (errno == EINTR) continue;
            // The error number is saved first because close may overwrite errno, and the caller
            // would then see the wrong cause.
            const int e = errno;
            ::close(fd);
            return AppError::io(std::error_code(e, std::generic_category()));
        }
        if (n == 0) break;
        // Only the n bytes just read are appended; the rest of the buffer may still hold bytes of
        // an earlier round.
        out.insert(out.end(), buf, buf + n);
    }
    ::close(fd);
    return out;
}

// The stored identities, oldest first, rebuilt from their seeds.
Task<Result<Identities>> load_identities(app::AppHandle& app, app::AppState& state) {
    // A command may arrive while the app is still starting, so it waits for the database here; a
    // failed opening becomes the command's error.
    auto db = co_await state.startup()->wait_for_database_async();
    if (!db.ok()) co_return db.error();
    // The handle is moved into the job, which keeps the database open until the identities are
    // loaded.
    auto job = [db = std::move(db).value()]() -> Result<Identities> { return transfer::load_vltr_identities(*db); };
    auto loading = storage::run_blocking_job(app.blocking(), std::move(job));
    co_return co_await std::move(loading);
}

// Path leads to verify_package_sender, Account to transfer_open_common with the account id. None
// is for the previews, whose result is not a TransferPackageInfo and so cannot be given to either
// check.
enum class SenderCheck { None, Path, Account };

// The shared road of the six reading commands: identities, one blocking
// job, the sender check when asked, the answer.
template <class Job>
Task<void> run_package_job(app::AppHandle& app, app::AppState& state, platform::Resolver resolver, Job job,
                           SenderCheck check, std::string account_id = {}) {
    sweep_outgoing_once(app);
    auto loading = load_identities(app, state);
    auto identities = co_await std::move(loading);
    if (!identities.ok()) co_return answer_error(resolver, identities.error());
    // The closure owns both the job and the identities, so neither depends on this coroutine's
    // locals while the pool thread uses them. The job receives the identities as a reference into
    // the closure.
    auto work = [job = std::move(job), ids = std::move(identities).value()]() mutable { return job(ids); };
    auto running = storage::run_blocking_job(app.blocking(), std::move(work));
    auto outcome = co_await std::move(running);
    // The test is made at compile time because the template is also built for TransferPreview
    // results, where the calls below would be given the wrong type. For those the check argument
    // has no effect.
    if constexpr (std::is_same_v<std::decay_t<decltype(outcome)>, Result<TransferPackageInfo>>) {
        // The sender check comes after the job because it needs the info the job produced. A
        // failed job skips it and is answered with its own error.
        if (outcome.ok() && check == SenderCheck::Path) {
            auto checking = verify_package_sender(app, state, outcome.value());
            co_await std::move(checking);
        } else if (outcome.ok() && check == SenderCheck::Account) {
            auto checking = transfer_open_common(app, state, std::move(account_id), outcome.value());
            co_await std::move(checking);
        }
    }
    // The awaited checks return nothing that is looked at here, so the answer is whatever outcome
    // holds at this point.
    answer(resolver, outcome);
}

}  // namespace

Task<void> create_transfer_package(app::AppHandle& app, platform::Invocation& call) {
    // Without a state the command just ends, as it does after each argument that cannot be read;
    // the helpers are given the call so that they can answer it.
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto files = read_arg_or_answer<std::vector<std::string>>(call, "filePaths");
    if (!files) co_return;
    auto bundles = read_arg_or_answer<std::vector<PublicBundle>>(call, "recipientBundles");
    if (!bundles) co_return;
    auto signer = read_arg_or_answer<std::string>(call, "signerFingerprint");
    if (!signer) co_return;
    auto output = read_arg_or_answer<std::string>(call, "outputPath");
    if (!output) co_return;
    // An empty list of files or of recipients is refused before paths are resolved, so such a call
    // does not create the outgoing folder.
    if (files->empty())
        co_return answer_error(call.resolver, AppError::invalid(std::string(localized(
                                                  "aucun fichier à transférer", "no files to transfer",
                                                  "Keine Dateien zu übertragen"))));
    if (bundles->empty())
        co_return answer_error(call.resolver, AppError::invalid(std::string(
                                                  localized("aucun destinataire", "no recipients", "Keine Empfänger"))));
    // Only files the user picked go into a package, and it is written only
    // where the user chose or into the outgoing folder.
    std::vector<std::string> paths;
    // One file that was not picked refuses the whole request; no package is made from the
    // remaining files. The job gets the normalised paths and not the strings the page sent.
    for (const auto& f : *files) {
        auto picked = picked_package_path(app, f);
        if (!picked.ok()) co_return answer_error(call.resolver, picked.error());
        paths.push_back(std::move(picked).value());
    }
    // For a target in the outgoing folder this also creates the folder and sets its mode, so the
    // write in the job finds it ready.
    auto target = package_output_path(app, *output);
    if (!target.ok()) co_return answer_error(call.resolver, target.error());
    // This copy stays behind when the job gets its own, because the path is needed again after the
    // job has ended. It is the normalised form, the same form the picked-path checks ask about.
    const std::string written = target.value();
    sweep_outgoing_once(app);

    auto db = co_await state->startup()->wait_for_database_async();
    if (!db.ok()) co_return answer_error(call.resolver, db.error());
    // The clock is captured as a plain pointer into the app, so the app must outlive the job. The
    // other captures are owned by the closure.
    auto job = [db = std::move(db).value(), paths = std::move(paths), bundles = std::move(*bundles),
                signer = std::move(*signer), target = written,
                clock = &app.clock()]() -> Result<TransferPackageInfo> {
        // The signer is looked up first, so an unknown fingerprint ends the job before the files
        // are packed.
        VELTA_ASSIGN_OR_RETURN(VltrIdentity sender, transfer::find_vltr_identity(*db, signer));
        transfer::CreateOptions options;
        options.clock = clock;
        VELTA_ASSIGN_OR_RETURN(transfer::CreatedPackage created,
                               transfer::transfer_package_create(paths, bundles, sender, options));
        // The package is complete in memory before the target is touched, so a failure while
        // creating it leaves an existing file at that path as it was.
        VELTA_TRY(write_file_replacing(target, created.bytes));
        // The info is a member of created and would be copied without the explicit move.
        return std::move(created.info);
    };
    auto running = storage::run_blocking_job(app.blocking(), std::move(job));
    auto outcome = co_await std::move(running);
    // The send's attachment check accepts this one file, and nothing else the page did not pick.
    if (outcome.ok() && app.picked_file_admit()) app.picked_file_admit()(written);
    // Success answers with the package info and failure with the job's error, whether it came from
    // the lookup, the packing or the write.
    answer(call.resolver, outcome);
}

Task<void> open_transfer_package(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto path = read_arg_or_answer<std::string>(call, "path");
    if (!path) co_return;
    auto dir = read_arg_or_answer<std::string>(call, "extractDir");
    if (!dir) co_return;
    // Source and destination are both checked before the job is built, so a folder that was not
    // picked is refused before the package is read.
    auto source = picked_package_path(app, *path);
    if (!source.ok()) co_return answer_error(call.resolver, source.error());
    auto folder = picked_destination_folder(app, *dir);
    if (!folder.ok()) co_return answer_error(call.resolver, folder.error());
    // The file is read inside the job and not here, because reading and extracting would otherwise
    // block the thread that runs the coroutine.
    auto job = [source = std::move(source).value(), folder = std::move(folder).value()](
                   const Identities& ids) -> Result<TransferPackageInfo> {
        VELTA_ASSIGN_OR_RETURN(Bytes bytes, read_package_file(source));
        return transfer::transfer_package_extract(bytes, folder, ids);
    };
    // The resolver is moved away here, so call.resolver must not be used afterwards. Errors found
    // earlier are answered above, while this command still has it.
    auto running = run_package_job(app, *state, std::move(call.resolver), std::move(job), SenderCheck::Path);
    co_await std::move(running);
}

Task<void> inspect_transfer_package(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto path = read_arg_or_answer<std::string>(call, "path");
    if (!path) co_return;
    auto source = picked_package_path(app, *path);
    if (!source.ok()) co_return answer_error(call.resolver, source.error());
    // Inspecting needs no destination folder: the job passes only the bytes and the identities on.
    auto job = [source = std::move(source).value()](const Identities& ids) -> Result<TransferPackageInfo> {
        VELTA_ASSIGN_OR_RETURN(Bytes bytes, read_package_file(source));
        return transfer::transfer_package_inspect(bytes, ids);
    };
    auto running = run_package_job(app, *state, std::move(call.resolver), std::move(job), SenderCheck::Path);
    co_await std::move(running);
}

Task<void> preview_transfer_package(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto path = read_arg_or_answer<std::string>(call, "path");
    if (!path) co_return;
    auto source = picked_package_path(app, *path);
    if (!source.ok()) co_return answer_error(call.resolver, source.error());
    // The preview type makes run_package_job leave out the sender check, so a preview involves no
    // question about the sender.
    auto job = [source = std::move(source).value()](const Identities& ids) -> Result<transfer::TransferPreview> {
        VELTA_ASSIGN_OR_RETURN(Bytes bytes, read_package_file(source));
        return transfer::transfer_package_preview(bytes, ids);
    };
    auto running = run_package_job(app, *state, std::move(call.resolver), std::move(job), SenderCheck::None);
    co_await std::move(running);
}

Task<void> preview_transfer_b64(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto data = read_arg_or_answer<std::string>(call, "dataB64");
    if (!data) co_return;
    // The data came in the call itself, so there is no source path to check. The text is decoded
    // in the job, and a decoding error is answered like a failure of the package work.
    auto job = [data = std::move(*data)](const Identities& ids) -> Result<transfer::TransferPreview> {
        VELTA_ASSIGN_OR_RETURN(Bytes bytes, transfer::b64_decode_localized(data));
        return transfer::transfer_package_preview(bytes, ids);
    };
    auto running = run_package_job(app, *state, std::move(call.resolver), std::move(job), SenderCheck::None);
    co_await std::move(running);
}

Task<void> open_transfer_b64(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto account = read_arg_or_answer<std::string>(call, "accountId");
    if (!account) co_return;
    auto data = read_arg_or_answer<std::string>(call, "dataB64");
    if (!data) co_return;
    auto dir = read_arg_or_answer<std::string>(call, "extractDir");
    if (!dir) co_return;
    // The package comes as text, but the files still go to disk, so the destination must be a
    // picked folder here as well.
    auto folder = picked_destination_folder(app, *dir);
    if (!folder.ok()) co_return answer_error(call.resolver, folder.error());
    auto job = [data = std::move(*data), folder = std::move(folder).value()](
                   const Identities& ids) -> Result<TransferPackageInfo> {
        VELTA_ASSIGN_OR_RETURN(Bytes bytes, transfer::b64_decode_localized(data));
        return transfer::transfer_package_extract(bytes, folder, ids);
    };
    // The account id travels apart from the job, since only the sender check afterwards uses it.
    auto running = run_package_job(app, *state, std::move(call.resolver), std::move(job), SenderCheck::Account,
                                   std::move(*account));
    co_await std::move(running);
}

Task<void> inspect_transfer_b64(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto account = read_arg_or_answer<std::string>(call, "accountId");
    if (!account) co_return;
    auto data = read_arg_or_answer<std::string>(call, "dataB64");
    if (!data) co_return;
    // There are two levels of absence: an empty outer value means the argument could not be read
    // and ends the command, while an empty inner one means the page left it out.
    auto automatic = read_arg_or_answer<std::optional<bool>>(call, "auto");
    if (!automatic) co_return;
    // A flag that was left out counts as false, so a call without it takes the full inspection,
    // and only an explicit true takes the other branch.
    auto job = [data = std::move(*data), automatic = automatic->value_or(false)](
                   const Identities& ids) -> Result<TransferPackageInfo> {
        VELTA_ASSIGN_OR_RETURN(Bytes bytes, transfer::b64_decode_localized(data));
        // Both branches return the same type, so the Account check follows whichever of them ran.
        return automatic ? transfer::transfer_preview_legacy(bytes, ids) : transfer::transfer_package_inspect(bytes, ids);
    };
    auto running = run_package_job(app, *state, std::move(call.resolver), std::move(job), SenderCheck::Account,
                                   std::move(*account));
    co_await std::move(running);
}

}  // namespace velta::commands

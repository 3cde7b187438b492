#include "api/RHALServerLogSender.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "api/RHALClient.h"
#include "api/RHSessionToken.h"
#include "platform/base/Log.h"
#include "platform/base/Strings.h"

namespace rh {

namespace log_sender_detail {

constexpr int kMaxStackFrames = 128;

std::string demangled(const char* name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(name);
}

Value textList(const std::vector<std::string>& texts) {
    Value list = Value::array();
    for (const auto& t : texts) list.push_back(RHALServerLogSender::reportText(t));
    return list;
}

std::atomic<bool>& offLogged() {
    static std::atomic<bool> logged{false};
    return logged;
}

}  // namespace log_sender_detail

namespace lsd = log_sender_detail;

void sendReportWithType(NQRequest& request, const std::string& type, const Value& detail) {
    request.setRequestMethod(NQRequestMethod::Post);
    request.setParameterEncoding(NQParameterEncoding::Form);
    request.setPath(std::string(kLogReportPath));
    request.setLoginRequired(false);
    Value params{{"type", type}};
    try {
        params.set("detail", detail.toJson());
    } catch (const std::exception& e) {
        RH_LOG(Warning) << "a report's detail is not JSON: " << e.what();
    }
    request.setParams(std::move(params));
}

RHALServerLogSender& RHALServerLogSender::sharedInstance() {
    static RHALServerLogSender* instance = new RHALServerLogSender();  // lives for the process
    return *instance;
}

std::string RHALServerLogSender::reportText(std::string_view text) {
    std::string out = Log::redact(sanitizeUtf8(text));
    const std::string token = RHSessionToken::current();
    if (token.size() >= 4) {
        for (size_t at = out.find(token); at != std::string::npos; at = out.find(token, at)) {
            out.replace(at, token.size(), "<redacted>");
            at += 10;
        }
    }
    return out;
}

std::vector<std::string> RHALServerLogSender::callStackSymbols() {
    void* frames[lsd::kMaxStackFrames];
    const int count = ::backtrace(frames, lsd::kMaxStackFrames);
    std::vector<std::string> out;
    if (count <= 0) return out;
    std::unique_ptr<char*, void (*)(void*)> symbols(::backtrace_symbols(frames, count), std::free);
    if (!symbols) return out;
    out.reserve(size_t(count));
    for (int i = 0; i < count; ++i) out.emplace_back(symbols.get()[i] ? symbols.get()[i] : "");
    return out;
}

Value RHALServerLogSender::exceptionDetail(std::exception_ptr exception) {
    std::string name = "unknown exception";
    std::string reason;
    try {
        std::rethrow_exception(exception);
    } catch (const std::exception& e) {
        name = lsd::demangled(typeid(e).name());
        reason = e.what();
    } catch (...) {
        if (const std::type_info* type = abi::__cxa_current_exception_type()) name = lsd::demangled(type->name());
    }
    Value inner{{"name", reportText(name)},
                {"reason", reportText(reason)},
                {"userinfo", std::string()},
                {"callstack", Value::array()}};
    return Value{{"callstack", lsd::textList(callStackSymbols())}, {"exception", std::move(inner)}};
}

Value RHALServerLogSender::errorDetail(const Error& error) {
    const Value& userInfo = error.userInfo();
    const bool none = userInfo.isNull() || (userInfo.isDictionary() && userInfo.ifDictionary()->empty());
    const std::string info = none ? std::string() : userInfo.debugDescription();
    Value inner{{"domain", reportText(error.domain())}, {"code", int64_t(error.code())}, {"userinfo", reportText(info)}};
    return Value{{"callstack", lsd::textList(callStackSymbols())}, {"error", std::move(inner)}};
}

void RHALServerLogSender::logException(std::exception_ptr exception) {
    if (!exception) return;
    send(exceptionDetail(std::move(exception)));
}

void RHALServerLogSender::logError(const std::optional<Error>& error) {
    if (!error) return;
    send(errorDetail(*error));
}

void RHALServerLogSender::send(const Value& detail) {
    if (!RHALClient::settings()) {
        if (!lsd::offLogged().exchange(true)) {
            RH_LOG(Info) << "the log collector is not configured: error reports are off";
        }
        return;
    }
    auto request = NQRequest::requestWithSuccessBlock(nullptr, nullptr);
    request->setShouldAutoHandleError(false);
    sendReportWithType(*request, kLogReportType, detail);
    NQClient::sharedInstance<RHALClient>()->enqueueRequest(request);
}

}  // namespace rh

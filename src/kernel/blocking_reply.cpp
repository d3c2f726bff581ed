#include "kernel/blocking_reply.h"

#include <utility>

#include "i18n/i18n.h"
#include "platform/runtime.h"

namespace tavix::kernel {

void answer_from_blocking(const CallContext& c, const Reply& reply, std::function<Result<nlohmann::json>()> work) {
  // A refused job is destroyed with its copy of the reply; this copy still
  // holds the answer, so the refusal below is the one answer.
  if (!c.app.runtime || !c.app.runtime->run_blocking<Result<nlohmann::json>>(
                            std::move(work), [reply](Result<nlohmann::json> r) { reply.answer(r); }))
    reply.reject(tr("the program is ending"));
}

}  // namespace tavix::kernel

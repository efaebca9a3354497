// SPDX-License-Identifier: BSD-2-Clause
#include "flows.h"

#include <sstream>
#include <vector>

#include "fakes/fake_modem.h"
#include "gsm/connection_params.h"
#include "links/link_table.h"
#include "links/supervisor.h"
#include "ntrip/correction_stream.h"
#include "ntrip/source_table.h"
#include "platform/ui/control_ids.h"

namespace {

// Connects (and sets up the receiver) in the first, keeps alive after.
constexpr int kStartUpRounds = 3;

// A trailing separator adds no empty field and an empty text gives no fields, but empty ones in
// between are kept: "a,,b" gives three, "a,b," gives two.
std::vector<std::string> fields(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string field; std::getline(in, field, separator);) out.push_back(field);
    return out;
}

}  // namespace

void setFlowParameters(const Transcript& t) {
    const std::string caster = t.value("caster");
    const size_t colon = caster.rfind(':');
    setCasterAddress(caster.substr(0, colon).c_str(), caster.substr(colon + 1).c_str());
    setNtripCredentials(t.value("ntrip user").c_str(), t.value("ntrip password").c_str());
    std::vector<std::string> op = fields(t.value("operator"), ',');
    // Guarantees that op[0] to op[3] exist: missing operator fields become empty strings, and
    // fields past the fourth are dropped.
    op.resize(4);
    setOperator(op[0].c_str(), op[1].c_str(), op[2].c_str(), op[3].c_str());
    // What the link start-up learnt from the box's status line.
    baseLink.extendedBox = t.value("status line") == "extended" ? 1 : 0;
}

// Each step's return value comes back as its dialog's result. A download that does not give 1 ends
// the flow there, leaving stream at 0.
NtripFlowResult runNtripFlow(const Transcript& t) {
    NtripFlowResult result;
    const std::string mount = t.value("mount point");
    const std::string format = t.value("format word");
    result.download = runInStatusDialog(kMainNtripDialog, [&](HWND dialog) {
                          return downloadSourceTable(baseLink, dialog, result.rows) != nullptr ? 1 : 0;
                      }).result;
    if (result.download != 1) return result;
    result.stream = runInStatusDialog(kMountPointDialog, [&](HWND dialog) {
                        return startCorrectionStream(baseLink, mount.c_str(), dialog, format.c_str());
                    }).result;
    return result;
}

// The address and the BtConnect state must be in place before the first round, because the rounds
// do the connecting.
LinkState runLinkStartUp(uint64_t boxAddress) {
    SupervisorState supervisor;
    startSupervisorWork(supervisor);
    baseLink.btAddress = boxAddress;
    setLinkState(baseLink, BtConnect);
    for (int round = 0; round < kStartUpRounds; ++round) supervisorRound(supervisor);
    return linkState(baseLink);
}

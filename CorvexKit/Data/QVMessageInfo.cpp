#include "QVMessageInfo.h"

#include <CorvexFoundation/QVFormat.h>

std::string QVNameForChannelNumber(uint8_t channel) {
    switch (channel) {
    case QVChannelRoot: return "QVChannelRoot";
    case QVChannelMessageSegment: return "QVChannelMessageSegment";
    case QVChannelAnalytics: return "QVChannelAnalytics";
    case QVChannelRPC: return "QVChannelRPC";
    case QVChannelEvent: return "QVChannelEvent";
    case QVChannelVideo: return "QVChannelVideo";
    case QVChannelPreferences: return "QVChannelPreferences";
    case QVChannelDataTransfer: return "QVChannelDataTransfer";
    case QVChannelState: return "QVChannelState";
    case QVChannelConnectivity: return "QVChannelConnectivity";
    case QVChannelL10n: return "QVChannelL10n";
    case QVChannelIcon: return "QVChannelIcon";
    case QVChannelNexel: return "QVChannelNexel";
    case QVNumberOfChannels: return "QVNumberOfChannels";
    default: return QVStringWithFormat("Unknonw:%d", channel);
    }
}

std::string QVStringFromPeerRole(int64_t role) {
    switch (role) {
    case QVPeerRoleUnspecified: return "QVPeerRoleUnspecified";
    case QVPeerRoleServer: return "QVPeerRoleServer";
    case QVPeerRoleClient: return "QVPeerRoleClient";
    default: return QVStringWithFormat("QVPeerRole(%lld)", static_cast<long long>(role));
    }
}

std::string QVStringFromMessageInfo(const QVMessageInfo* info) {
    std::string text = QVStringWithFormat("QVMessageInfo (%p): {\n", static_cast<const void*>(info));
    if (!info) return text + "} \n";
    text += QVStringWithFormat("\t channel:\t %d \n", info->channel);
    text += QVStringWithFormat("\t type:\t %d \n", info->type);
    text += QVStringWithFormat("\t payloadHeaderLength:\t %d \n", info->payloadHeaderLength);
    text += QVStringWithFormat("\t payloadLength:\t %d \n", info->payloadLength);
    text += QVStringWithFormat("\t payload:\t %p \n", static_cast<const void*>(info->payload));
    text += QVStringWithFormat("\t index:\t %d \n", info->index);
    text += QVStringWithFormat("\t next:\t %p \n", static_cast<const void*>(info->next));
    text += QVStringWithFormat("\t nextLength:\t %d \n", info->nextLength);
    return text + "} \n";
}

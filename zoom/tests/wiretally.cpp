/*
 * Decodes recorded Z39.50 traffic with YAZ and counts the requests, the records and their
 * syntaxes. TallyZ3950 hands each direction of a connection to Read, which takes the bytes apart
 * message by message and leaves the records of a response to CountRecords. One WireTally gathers
 * the counts of all connections, and one decoder serves them in turn.
 */
#include "wiretally.h"

#include <yaz/oid_db.h>
#include <yaz/proto.h>

#include <memory>

namespace zoomtest {

namespace {

void CountRecords(const Z_Records* records, WireTally& tally) {
    if (!records || records->which != Z_Records_DBOSD)
        return;
    const Z_NamePlusRecordList* list = records->u.databaseOrSurDiagnostics;
    for (int i = 0; list && i < list->num_records; ++i) {
        const Z_NamePlusRecord* record = list->records[i];
        std::string syntax = "diagnostic";
        if (record->which == Z_NamePlusRecord_databaseRecord) {
            const Z_External* ext = record->u.databaseRecord;
            oid_class oclass;
            const char* name =
                ext && ext->direct_reference
                    ? yaz_oid_to_string(yaz_oid_std(), ext->direct_reference, &oclass)
                    : nullptr;
            // Without a direct reference, or with an identifier YAZ has no name for, the record
            // still counts.
            syntax = name ? name : "unnamed";
        }
        ++tally.syntaxes[syntax];
        ++tally.records;
    }
}

// Reads the messages of one direction; false when they do not read.
bool Read(std::string bytes, ODR odr, WireTally& tally) {
    for (size_t at = 0; at < bytes.size();) {
        // Releases the previous message's memory, so an apdu is valid only within its own round.
        odr_reset(odr);
        odr_setbuf(odr, bytes.data() + at, static_cast<int>(bytes.size() - at), 0);
        Z_APDU* apdu = nullptr;
        // The offset check keeps the loop from standing still on a decode that consumed nothing.
        if (!z_APDU(odr, &apdu, 0, nullptr) || odr_offset(odr) <= 0)
            return false;
        at += static_cast<size_t>(odr_offset(odr));
        switch (apdu->which) {
            case Z_APDU_searchRequest:
                ++tally.searches;
                break;
            case Z_APDU_presentRequest:
                ++tally.presents;
                break;
            case Z_APDU_searchResponse: {
                // With 10 records before and 13 after, 3 were piggybacked.
                const int before = tally.records;
                CountRecords(apdu->u.searchResponse->records, tally);
                tally.piggybacked += tally.records - before;
                break;
            }
            case Z_APDU_presentResponse:
                CountRecords(apdu->u.presentResponse->records, tally);
                break;
            default:
                break;
        }
    }
    return true;
}

}  // namespace

WireTally TallyZ3950(const std::vector<StallProxy::Crossed>& traffic) {
    WireTally tally;
    const std::unique_ptr<odr, void (*)(ODR)> decoder(odr_createmem(ODR_DECODE), odr_destroy);
    for (size_t i = 0; i < traffic.size(); ++i) {
        if (!Read(traffic[i].toServer, decoder.get(), tally) ||
            !Read(traffic[i].toClient, decoder.get(), tally)) {
            // Connections are numbered from 1. A later failure overwrites the text, and counts
            // made before the unreadable message stay in the tally.
            tally.error = "connection " + std::to_string(i + 1) + " does not read as Z39.50";
        }
    }
    return tally;
}

}  // namespace zoomtest

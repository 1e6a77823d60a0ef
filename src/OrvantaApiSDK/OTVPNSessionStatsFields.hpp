/*
 * Drives the report's members, accessors, decoder and encoder from one list. A user defines a
 * macro taking type, member and key, passes it as X, and undefines it afterwards. No headers are
 * included here, so the standard and nested record types must be visible where the list is
 * expanded. Row order matters: it is the member order of Fields, and designated initialisers must
 * follow it. The key is written out because it cannot be derived from the member:
 * dynamicIpEventCount is stored as "rotating_ip_event_count", yet dynamicIpCurrentUnit as
 * "dynamic_ip_current_unit".
 */
#pragma once
// The one table of the session report's fields: type (each field is optional), member and
// JSON key, in declaration order. Everything about the record's fields is generated from it.
// Types are parenthesised; OV_STATS_TYPE removes the parentheses.

#define OV_STATS_UNPAREN(...) __VA_ARGS__
// OV_STATS_TYPE((bool)) first becomes OV_STATS_UNPAREN (bool), which then expands to bool. The
// argument must keep its own parentheses, since they form the call to the inner macro; a bare type
// would leave the inner name unexpanded. They also let a type contain a comma, which would
// otherwise split it into two macro arguments. In the list below each row but the last ends in a
// backslash, so a row added at the end needs one on the row before it. A line comment between rows
// would swallow the rows after it.
#define OV_STATS_TYPE(t) OV_STATS_UNPAREN t

// clang-format off
#define OV_VPN_SESSION_STATS_FIELDS(X) \
    X((std::string), sessionId, "session_id") \
    X((std::string), sessionProtocolPreferance, "session_protocol_preference") \
    X((bool), sessionUmbrix, "session_umbrix") \
    X((bool), sessionVeldana, "session_veldana") \
    X((bool), sessionKillSwitch, "session_killswitch") \
    X((bool), sessionAutoConnect, "session_auto_connect") \
    X((bool), sessionIsMobileNetworkTrusted, "session_is_mobile_network_trusted") \
    X((std::int64_t), sessionTrustedNetworkCount, "session_trusted_network_count") \
    X((std::int64_t), sessionBypassAppCount, "session_bypass_app_count") \
    X((std::int64_t), sessionRouteAppCount, "session_route_app_count") \
    X((std::int64_t), sessionBypassAddressCount, "session_bypass_address_count") \
    X((bool), sessionInvisibleOnLan, "session_invisible_on_lan") \
    X((bool), sessionQuantumProof, "session_quantum_proof") \
    X((std::string), sessionSdnUnit, "session_sdn_unit") \
    X((std::vector<std::string>), sessionRouteApp, "session_route_app") \
    X((std::vector<std::string>), sessionBypassApp, "session_bypass_app") \
    X((std::vector<std::string>), sessionBypassAddress, "session_bypass_address") \
    X((bool), sessionWebContentBlocker, "session_webcontentblocker") \
    X((std::string), appName, "app_name") \
    X((std::string), appVersion, "app_version") \
    X((std::string), appLanguage, "app_language") \
    X((std::string), debugData, "app_debug_data") \
    X((std::string), deviceBrand, "device_brand") \
    X((std::string), deviceModel, "device_model") \
    X((std::string), deviceOSVersion, "device_os_version") \
    X((std::string), sourceCountryCode, "source_country_code") \
    X((std::string), sourceRegion, "source_region") \
    X((std::string), sourceCity, "source_city") \
    X((std::string), sourceIsp, "source_isp") \
    X((bool), sourceRestricted, "source_restricted") \
    X((std::string), sourceCurrentApiHost, "source_current_api_host") \
    X((std::string), vpnEntryCountryCode, "vpn_entry_country_code") \
    X((std::string), vpnEntryLocationName, "vpn_entry_location_name") \
    X((std::string), vpnEntryServerHostname, "vpn_entry_server_hostname") \
    X((std::string), vpnEntryServerIp, "vpn_entry_server_ip") \
    X((std::string), vpnExitCountryCode, "vpn_exit_country_code") \
    X((std::string), vpnExitLocationName, "vpn_exit_location_name") \
    X((std::string), vpnExitServerHostname, "vpn_exit_server_hostname") \
    X((std::string), vpnExitServerIp, "vpn_exit_server_ip") \
    X((std::int64_t), connectIntentTimestamp, "connect_intent_ts") \
    X((std::string), connectIntentTrigger, "connect_intent_trigger") \
    X((std::int64_t), connectedTimestamp, "connected_ts") \
    X((std::string), connectedProtocol, "connected_protocol") \
    X((std::int64_t), cancelIntentTimestamp, "cancel_intent_ts") \
    X((std::int64_t), canceledTimestamp, "canceled_ts") \
    X((std::int64_t), unexpectedDisconnectEventCount, "unexpected_disconnect_event_count") \
    X((std::int64_t), unexpectedDisconnectLastTimestamp, "unexpected_disconnect_last_ts") \
    X((std::string), unexpectedDisconnectLastServerIp, "unexpected_disconnect_last_server_ip") \
    X((std::int64_t), reconnectEventCount, "reconnect_event_count") \
    X((std::int64_t), reconnectLastTimestamp, "reconnect_last_ts") \
    X((std::int64_t), waitForNetworkEventCount, "wait_for_network_event_count") \
    X((std::int64_t), waitForNetworkTotalDuration, "wait_for_network_total_duration") \
    X((std::int64_t), waitForNetworkLastTimestamp, "wait_for_network_last_ts") \
    X((std::int64_t), exitLocationDownEventCount, "exit_location_down_event_count") \
    X((std::int64_t), exitLocationDownTotalDuration, "exit_location_down_total_duration") \
    X((std::int64_t), exitLocationDownLastTimestamp, "exit_location_down_last_ts") \
    X((std::int64_t), pauseEventCount, "pause_event_count") \
    X((std::int64_t), pauseTotalDuration, "pause_total_duration") \
    X((std::int64_t), pauseLastTimestamp, "pause_last_ts") \
    X((std::int64_t), dynamicIpEventCount, "rotating_ip_event_count") \
    X((std::int64_t), dynamicIpErrorCount, "rotating_ip_error_count") \
    X((std::int64_t), dynamicIpLastTimestamp, "rotating_ip_last_ts") \
    X((std::string), dynamicIpCurrentUnit, "dynamic_ip_current_unit") \
    X((std::int64_t), disconnectIntentTimestamp, "disconnect_intent_ts") \
    X((std::string), disconnectIntentTrigger, "disconnect_intent_trigger") \
    X((std::int64_t), disconnectedTimestamp, "disconnected_ts") \
    X((std::int64_t), nonetEventCount, "nonet_event_count") \
    X((std::int64_t), nonetSuccessEventCount, "nonet_success_event_count") \
    X((std::int64_t), nonetTotalDuration, "nonet_total_duration") \
    X((std::int64_t), nonetLastTimestamp, "nonet_last_ts") \
    X((std::int64_t), dnsErrorDnsResolutionTotalCount, "dns_error_dns_resolution_total_count") \
    X((std::int64_t), dnsErrorDnsResolutionFailedCount, "dns_error_dns_resolution_failed_count") \
    X((std::string), dnsErrorLastDnsErrorCode, "dns_error_last_dns_error_code") \
    X((std::string), dnsErrorLastDnsErrorHostname, "dns_error_last_dns_error_hostname") \
    X((std::string), dnsErrorLastDnsErrorProtocol, "dns_error_last_dns_error_protocol") \
    X((std::string), dnsErrorLastDnsErrorServer, "dns_error_last_dns_error_server") \
    X((std::int64_t), dnsErrorLastTimestamp, "dns_error_last_ts") \
    X((std::int64_t), connectionErrorVpnConnectTotalCount, "connection_error_vpn_connect_total_count") \
    X((std::int64_t), connectionErrorVpnConnectFailedCount, "connection_error_vpn_connect_failed_count") \
    X((std::string), connectionErrorLastVpnErrorCode, "connection_error_last_vpn_error_code") \
    X((std::string), connectionErrorLastVpnServerIp, "connection_error_last_vpn_server_ip") \
    X((std::string), connectionErrorLastVpnProtocol, "connection_error_last_vpn_protocol") \
    X((std::int64_t), connectionErrorLastTimestamp, "connection_error_last_ts") \
    X((std::int64_t), selfHealEventCount, "self_heal_event_count") \
    X((std::int64_t), selfHealLastTimestamp, "self_heal_last_ts") \
    X((std::vector<OTVPNStatsConnectionAttempt>), connectionAttemptArray, "connection_attempt_array") \
    X((std::vector<OTVPNStatsOSEvent>), osEvents, "os_events") \
    X((bool), incomplete, "incomplete_record") \
    X((std::int64_t), userRatingEventCount, "user_rating_event_count") \
    X((std::int64_t), userRatingNegativeCount, "user_rating_negative_count") \
    X((std::string), userRatingNegativeReason, "user_rating_negative_reason") \
    X((std::string), userRatingNegativeComment, "user_rating_negative_comment") \
    X((std::int64_t), userRatingLastTimestamp, "user_rating_last_ts") \
    X((std::int64_t), quantumEncryptionEstablishedEventCount, "quantum_encryption_established_event_count") \
    X((std::int64_t), quantumEncryptionDisabledEventCount, "quantum_encryption_disabled_event_count") \
    X((std::int64_t), quantumEncryptionEstablishedFirstTimestamp, "quantum_encryption_established_first_ts") \
    X((std::int64_t), quantumEncryptionEstablishedLastTimestamp, "quantum_encryption_established_last_ts") \
    X((std::int64_t), quantumEncryptionEstablishedTotalDuration, "quantum_encryption_established_total_duration")
// clang-format on

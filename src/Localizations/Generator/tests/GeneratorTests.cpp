// The naming rule, over every example the tables' documentation gives, and the generator's
// refusals.

#include "Localizations/Generator/AccessorNames.hpp"
#include "Localizations/Generator/Tables.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using namespace Localizations::Generator;

// Writes an accessor the way the examples do, with dots where the generated C++ has "::". Table
// "VireonID" with the groups EmailTab, Status and NotVerified and the name "title" gives
// "L10n.VireonID.EmailTab.Status.NotVerified.title"; a path without groups gives just table and
// name, as in "L10n.Countries.de".
std::string dotted(const std::string& table, const AccessorPath& path)
{
    std::string out = "L10n." + table;
    // The groups are stored outermost first, so appending them in order rebuilds the nesting.
    for (const auto& group : path.groups) {
        out += "." + group;
    }
    return out + "." + path.name;
}

// One expectation for the first test. The long form of the accessor pins table, groups and name
// together; the short form pins the last name alone and leaves open which table the key is in.
struct Example {
    // The key may be absent from the shipped tables. It then needs the short form, because the
    // test compares it with the bare name that accessorPath() returns, and "L10n.…" could not
    // equal that.
    std::string key;
    std::string accessor; // "L10n.<Table>.…" or only the accessor's own name
};

// Key to accessor, as documented for the shipped tables; a few names depart from the rule and
// are given in the manifests' third column.
const std::vector<Example> examples = {
    {"email_tab.status.not_verified.title", "L10n.VireonID.EmailTab.Status.NotVerified.title"},
    {"RU_St.Petersburg", "L10n.Cities.RUSt.petersburg"},
    {"AC", "ac"},
    {"add_to_plan", "addToPlan"},
    {"address_1", "address1"},
    {"acceptCall", "acceptCall"},
    {"microphoneTMP", "microphoneTMP"},
    {"VPN_skip_button", "vpnSkipButton"},
    {"AE_Dubai", "aeDubai"},
    {"Bring All to Front", "bringAllToFront"},
    {"<app_name> Help", "appNameHelp"},
    {"Emoji & Symbols", "emojiSymbols"},
    {"Open…", "open"},
    {"VPN.title", "L10n.Onboarding.Vpn.title"},
    {"VPN_finished.skipped_title", "L10n.Onboarding.VPNFinished.skippedTitle"},
    {"permissions.microphoneTMP", "L10n.VireonID.Permissions.microphoneTMP"},
    {"phone_tab.status.setup_is_not_finished.title", "L10n.VireonID.PhoneTab.Status.SetupIsNotFinished.title"},
    {"alt_email_description2", "altEmailDescription2"},
    {"permissions.quit.button", "L10n.VireonID.Permissions.Quit.button"},
    {"scheduler_day_at_time", "L10n.Antivirus.schedulerDayAtTime"},
    {"realtime_feedback_option_1", "realtimeFeedbackOption1"},
    {"connectionDashboardTrustedNetworkRemovalTitle", "L10n.Connection.connectionDashboardTrustedNetworkRemovalTitle"},
    {"pause_vpn_suggestion_2_hours", "pauseVpnSuggestion2Hours"},
    {"pause_vpn_suggestion_30_minutes", "pauseVpnSuggestion30Minutes"},
    {"securely_transferred_data_ikev2", "securelyTransferredDataIkev2"},
    {"top_notification_view_autoConnectDisconnect_title", "topNotificationViewAutoConnectDisconnectTitle"},
    {"two_factor_authentication_backup_2fa_button", "twoFactorAuthenticationBackup2faButton"},
    {"login_with_code_device_available_step_1_description", "loginWithCodeDeviceAvailableStep1Description"},
    {"sign_up_button", "signUpButton"},
    {"signup_terms_label", "L10n.Authorization.signupTermsLabel"},
    {"signup_email_notice", "signupEmailNotice"},
    {"two_factor_authentification_code_input_title", "twoFactorAuthentificationCodeInputTitle"},
    {"two_factor_authentication_title", "twoFactorAuthenticationTitle"},
    {"cluster_list_filter_menuPopUp_title", "clusterListFilterMenuPopUpTitle"},
    {"cluster_list_filter_p2p_question", "clusterListFilterP2pQuestion"},
    {"optimal_location_p2p", "optimalLocationP2p"},
    {"search_textfield_placeholder_2", "searchTextfieldPlaceholder2"},
    {"optimal_location_titile", "optimalLocationTitile"},
    {"multihop_list_intoductory_alert_title", "multihopListIntoductoryAlertTitle"},
    {"US_NewYork", "usNewYork"},
    {"DE_FrankfurtamMain", "deFrankfurtamMain"},
    {"TH_Bankok", "thBankok"},
    {"create_account_error_429_title", "createAccountError429Title"},
    {"login_unauthorized_title12", "loginUnauthorizedTitle12"},
    {"DE", "L10n.Countries.de"},
    {"Smart Copy/Paste", "smartCopyPaste"},
    {"Find_ellipsis", "findEllipsis"},
    {"account_settings_title_tv", "accountSettingsTitleTv"},
    {"connect_on_demand_value_wiFiOnly_title", "connectOnDemandValueWiFiOnlyTitle"},
    {"web_content_blocker_settings_2fa_button_lock", "webContentBlockerSettings2faButtonLock"},
    {"settings_account_newsletter_description-", "settingsAccountNewsletterDescription"},
    {"cellularNetworkTitle", "cellularNetworkTitle"},
    {"kill_switch_checkbox_description", "killSwitchCheckboxDescription"},
    {"one_antivirus_24_protection", "oneAntivirus24Protection"},
    {"one_antivirus_not_available_macOS", "oneAntivirusNotAvailableMacOS"},
    {"oneSubtitle", "oneSubtitle"},
    {"subscription_price_1month", "subscriptionPrice1month"},
    {"start_7_day_trial", "start7DayTrial"},
    {"failed_completion_description_Label", "failedCompletionDescriptionLabel"},
    {"and", "and_"}, // a C++ keyword: renamed in the manifest
    {"VPN_intro.title", "L10n.Onboarding.VPNIntro.title"},
    {"dedicated_IP_title", "L10n.DedicatedIP.dedicatedIPTitle"},
    {"dedicated_ip_location_subtitle", "L10n.DedicatedIP.dedicatedIpLocationSubtitle"},
    {"regionEastEurope", "L10n.DynamicIP.regionEastEurope"},
    {"settings_umb_rix_description_tv", "settingsUmbrixDescriptionTv"},
    {"learn_more_button", "learnMoreButton"},
    {"login_with_code_subtitle", "loginWithCodeSubtitle"},
    {"vel_dana_checkbox_description", "veldanaCheckboxDescription"},
    {"vel_dana_switch_description", "veldanaSwitchDescription"},
    {"umb_rix_checkbox_description", "umbrixCheckboxDescription"},
    {"umb_rix_checkbox_description_short", "umbrixCheckboxDescriptionShort"},
    {"umb_rix_switch_description", "umbrixSwitchDescription"},
    {"umb_rix_switch_description_short", "umbrixSwitchDescriptionShort"},
    {"vel_dana_adblock", "veldanaAdblock"},
    {"contact_us_button", "contactUsButton"},
    {"unlimited_devices", "L10n.Subscription.unlimitedDevices"},
    {"action_accessibility_label", "L10n.Connection.actionAccessibilityLabel"},
    {"auto_connect_add_trusted_network_subtitle", "L10n.Connection.autoConnectAddTrustedNetworkSubtitle"},
    {"auto_connect_notification_added_trusted_network", "L10n.Connection.autoConnectNotificationAddedTrustedNetwork"},
    {"auto_connect_notification_removed_trusted_network", "L10n.Connection.autoConnectNotificationRemovedTrustedNetwork"},
    {"auto_connect_settings_trusted_networks_count", "L10n.Connection.autoConnectSettingsTrustedNetworksCount"},
    {"auto_connect_wifi_name", "L10n.Connection.autoConnectWifiName"},
    {"cluster_full_title", "L10n.Connection.clusterFullTitle"},
    {"connection_action_from_vpn_accessibility_label", "L10n.Connection.connectionActionFromVpnAccessibilityLabel"},
    {"connection_action_to_vpn_accessibility_label", "L10n.Connection.connectionActionToVpnAccessibilityLabel"},
    {"connection_dashboard_pause_vpn_hours", "L10n.Connection.connectionDashboardPauseVpnHours"},
    {"connection_paused_subtitle", "L10n.Connection.connectionPausedSubtitle"},
    {"connection_rating_details_connectivity_footer_title", "L10n.Connection.connectionRatingDetailsConnectivityFooterTitle"},
    {"connection_rating_details_slow_footer_title", "L10n.Connection.connectionRatingDetailsSlowFooterTitle"},
    {"connection_status_accessibility_label", "L10n.Connection.connectionStatusAccessibilityLabel"},
    {"connection_view_multihop_transit_location", "L10n.Connection.connectionViewMultihopTransitLocation"},
    {"currently_connected_cluster_accessibility_label", "L10n.Connection.currentlyConnectedClusterAccessibilityLabel"},
    {"disconnect_on_quit_subtitle", "L10n.Connection.disconnectOnQuitSubtitle"},
    {"ip_rotator_connection_card_next_rotation_in_multiple_minutes", "L10n.Connection.ipRotatorConnectionCardNextRotationInMultipleMinutes"},
    {"ip_rotator_connection_card_next_rotation_in_single_minute", "L10n.Connection.ipRotatorConnectionCardNextRotationInSingleMinute"},
    {"location_exit_flag_title", "L10n.Connection.locationExitFlagTitle"},
    {"location_generic_flag_title", "L10n.Connection.locationGenericFlagTitle"},
    {"location_transit_flag_title", "L10n.Connection.locationTransitFlagTitle"},
    {"multihop_connection_description", "L10n.Connection.multihopConnectionDescription"},
    {"multihop_entry_list_description", "L10n.Connection.multihopEntryListDescription"},
    {"multihop_location_code_with_city_name", "L10n.Connection.multihopLocationCodeWithCityName"},
    {"public_ip_address_label", "L10n.Connection.publicIpAddressLabel"},
    {"still_connecting_attempt_number", "L10n.Connection.stillConnectingAttemptNumber"},
    {"torrent_friendly_connection_description", "L10n.Connection.torrentFriendlyConnectionDescription"},
    {"torrent_friendly_connection_description_info", "L10n.Connection.torrentFriendlyConnectionDescriptionInfo"},
    {"torrent_friendly_multihop_connection_description", "L10n.Connection.torrentFriendlyMultihopConnectionDescription"},
    {"vpn_dashboard_connected_location_title", "L10n.Connection.vpnDashboardConnectedLocationTitle"},
    {"vpn_dashboard_disconnected_location_title", "L10n.Connection.vpnDashboardDisconnectedLocationTitle"},
    {"vpn_next_rotation_in", "L10n.Connection.vpnNextRotationIn"},
    {"vpn_view_next_rotation", "L10n.Connection.vpnViewNextRotation"},
    {"widget_new_ip_address_label", "L10n.Connection.widgetNewIpAddressLabel"},
    {"widget_user_ip_address_label", "L10n.Connection.widgetUserIpAddressLabel"},
    {"create_account_terms_label", "L10n.Authorization.createAccountTermsLabel"},
    {"login_with_code_expiration", "L10n.Authorization.loginWithCodeExpiration"},
    {"login_with_code_refresh_or_website", "L10n.Authorization.loginWithCodeRefreshOrWebsite"},
    {"login_with_code_website_prefix", "L10n.Authorization.loginWithCodeWebsitePrefix"},
    {"login_with_qr_step", "L10n.Authorization.loginWithQrStep"},
    {"login_with_qr_timer_refresh", "L10n.Authorization.loginWithQrTimerRefresh"},
    {"send_diagnostics_label", "L10n.Authorization.sendDiagnosticsLabel"},
    {"cluster_load", "L10n.ClustersList.clusterLoad"},
    {"connection_subtitle_dedicated_with_location", "L10n.ClustersList.connectionSubtitleDedicatedWithLocation"},
    {"connection_subtitle_static_with_location", "L10n.ClustersList.connectionSubtitleStaticWithLocation"},
    {"connection_subtitle_virtual_with_location", "L10n.ClustersList.connectionSubtitleVirtualWithLocation"},
    {"dynamic_multihop_creation_entry_location_info_message", "L10n.ClustersList.dynamicMultihopCreationEntryLocationInfoMessage"},
    {"multihop_cluster_accessibility_label", "L10n.ClustersList.multihopClusterAccessibilityLabel"},
    {"tv_location_number_label", "L10n.ClustersList.tvLocationNumberLabel"},
    {"credentials_password_change_is_empty_alert_message", "L10n.Error.credentialsPasswordChangeIsEmptyAlertMessage"},
    {"credentials_password_change_is_not_valid_alert_message", "L10n.Error.credentialsPasswordChangeIsNotValidAlertMessage"},
    {"credentials_password_change_too_long_alert_message", "L10n.Error.credentialsPasswordChangeTooLongAlertMessage"},
    {"credentials_password_change_too_short_alert_message", "L10n.Error.credentialsPasswordChangeTooShortAlertMessage"},
    {"open_at_login_too_many_apps_message", "L10n.Error.openAtLoginTooManyAppsMessage"},
    {"open_at_login_too_many_apps_title", "L10n.Error.openAtLoginTooManyAppsTitle"},
    {"vpn_reconnection_needed_message", "L10n.Error.vpnReconnectionNeededMessage"},
    {"alert_onboarding_verify_code_resend_timer", "L10n.Onboarding.alertOnboardingVerifyCodeResendTimer"},
    {"alert_verify_code_resend_empty_title_with_timer", "L10n.Onboarding.alertVerifyCodeResendEmptyTitleWithTimer"},
    {"alert_verify_code_resend_incorrect_title_with_timer", "L10n.Onboarding.alertVerifyCodeResendIncorrectTitleWithTimer"},
    {"permissions_neagent_description", "L10n.Onboarding.permissionsNeagentDescription"},
    {"permissions_vpn_configuration_description", "L10n.Onboarding.permissionsVpnConfigurationDescription"},
    {"questionnaire_question_number", "L10n.Onboarding.questionnaireQuestionNumber"},
    {"showing_tutorial", "L10n.Onboarding.showingTutorial"},
    {"ip_info_address_current_ip", "L10n.PelkoFeature.ipInfoAddressCurrentIp"},
    {"ip_info_address_real_ip", "L10n.PelkoFeature.ipInfoAddressRealIp"},
    {"one_upgrade", "L10n.PelkoFeature.oneUpgrade"},
    {"one_upgrade_after_first_year", "L10n.PelkoFeature.oneUpgradeAfterFirstYear"},
    {"one_upgrade_first_year", "L10n.PelkoFeature.oneUpgradeFirstYear"},
    {"open_at_login_checkbox_description", "L10n.PelkoFeature.openAtLoginCheckboxDescription"},
    {"open_at_login_switch_description", "L10n.PelkoFeature.openAtLoginSwitchDescription"},
    {"web_content_blocker_intro_banner_title", "L10n.PelkoFeature.webContentBlockerIntroBannerTitle"},
    {"armor_mac_devices_av", "L10n.Subscription.armorMacDevicesAv"},
    {"auto_renewal_on_subtitle_date", "L10n.Subscription.autoRenewalOnSubtitleDate"},
    {"benefits_vq_starter", "L10n.Subscription.benefitsVqStarter"},
    {"billed_every_months_count_label", "L10n.Subscription.billedEveryMonthsCountLabel"},
    {"browse_tracking_free_search", "L10n.Subscription.browseTrackingFreeSearch"},
    {"external_purchase_black_friday_prefix", "L10n.Subscription.externalPurchaseBlackFridayPrefix"},
    {"external_purchase_winter_deal_prefix", "L10n.Subscription.externalPurchaseWinterDealPrefix"},
    {"free_trial_and_first_charge_label", "L10n.Subscription.freeTrialAndFirstChargeLabel"},
    {"mask_id_vir_id", "L10n.Subscription.maskIdVirId"},
    {"max_discount_label", "L10n.Subscription.maxDiscountLabel"},
    {"no_trial_subscription_charge_label", "L10n.Subscription.noTrialSubscriptionChargeLabel"},
    {"personal_data_leaks_alert", "L10n.Subscription.personalDataLeaksAlert"},
    {"save_info_black_friday_prefix", "L10n.Subscription.saveInfoBlackFridayPrefix"},
    {"save_info_label", "L10n.Subscription.saveInfoLabel"},
    {"save_info_winter_deal_prefix", "L10n.Subscription.saveInfoWinterDealPrefix"},
    {"subscription_charge_label", "L10n.Subscription.subscriptionChargeLabel"},
    {"subscription_charge_short_label", "L10n.Subscription.subscriptionChargeShortLabel"},
    {"subscription_charge_short_label2", "L10n.Subscription.subscriptionChargeShortLabel2"},
    {"subscription_charge_short_label_per_year", "L10n.Subscription.subscriptionChargeShortLabelPerYear"},
    {"subscription_discount_first_year", "L10n.Subscription.subscriptionDiscountFirstYear"},
    {"subscription_features_list_title", "L10n.Subscription.subscriptionFeaturesListTitle"},
    {"subscription_includes_trial_title", "L10n.Subscription.subscriptionIncludesTrialTitle"},
    {"subscription_intro_price_months", "L10n.Subscription.subscriptionIntroPriceMonths"},
    {"subscription_intro_price_one_month", "L10n.Subscription.subscriptionIntroPriceOneMonth"},
    {"subscription_intro_price_with_regular_price", "L10n.Subscription.subscriptionIntroPriceWithRegularPrice"},
    {"subscription_only_per_day", "L10n.Subscription.subscriptionOnlyPerDay"},
    {"subscription_only_per_month", "L10n.Subscription.subscriptionOnlyPerMonth"},
    {"subscription_only_per_week", "L10n.Subscription.subscriptionOnlyPerWeek"},
    {"subscription_period_formatted_day", "L10n.Subscription.subscriptionPeriodFormattedDay"},
    {"subscription_period_formatted_days", "L10n.Subscription.subscriptionPeriodFormattedDays"},
    {"subscription_period_formatted_month", "L10n.Subscription.subscriptionPeriodFormattedMonth"},
    {"subscription_period_formatted_months", "L10n.Subscription.subscriptionPeriodFormattedMonths"},
    {"subscription_period_formatted_week", "L10n.Subscription.subscriptionPeriodFormattedWeek"},
    {"subscription_period_formatted_weeks", "L10n.Subscription.subscriptionPeriodFormattedWeeks"},
    {"subscription_plan", "L10n.Subscription.subscriptionPlan"},
    {"subscription_plan_full_price_label_text", "L10n.Subscription.subscriptionPlanFullPriceLabelText"},
    {"subscription_plan_full_price_label_text_with_tax", "L10n.Subscription.subscriptionPlanFullPriceLabelTextWithTax"},
    {"subscription_plan_multiple_months", "L10n.Subscription.subscriptionPlanMultipleMonths"},
    {"subscription_plan_total_price_6months", "L10n.Subscription.subscriptionPlanTotalPrice6months"},
    {"subscription_plan_total_price_with_tax", "L10n.Subscription.subscriptionPlanTotalPriceWithTax"},
    {"subscription_plan_total_price_year", "L10n.Subscription.subscriptionPlanTotalPriceYear"},
    {"subscription_preselected_charge_label", "L10n.Subscription.subscriptionPreselectedChargeLabel"},
    {"subscription_price_1month", "L10n.Subscription.subscriptionPrice1month"},
    {"subscription_price_1year", "L10n.Subscription.subscriptionPrice1year"},
    {"subscription_price_2years", "L10n.Subscription.subscriptionPrice2years"},
    {"subscription_price_6months", "L10n.Subscription.subscriptionPrice6months"},
    {"subscription_price_per_day", "L10n.Subscription.subscriptionPricePerDay"},
    {"subscription_price_per_month", "L10n.Subscription.subscriptionPricePerMonth"},
    {"subscription_price_per_month_title", "L10n.Subscription.subscriptionPricePerMonthTitle"},
    {"subscription_price_per_week", "L10n.Subscription.subscriptionPricePerWeek"},
    {"subscription_price_post_trial", "L10n.Subscription.subscriptionPricePostTrial"},
    {"subscription_single_plan_per_year_price", "L10n.Subscription.subscriptionSinglePlanPerYearPrice"},
    {"subscription_start_trial_default", "L10n.Subscription.subscriptionStartTrialDefault"},
    {"surf_fast_safe_vpn", "L10n.Subscription.surfFastSafeVpn"},
    {"terms_of_service_and_privaly_policy_label", "L10n.Subscription.termsOfServiceAndPrivalyPolicyLabel"},
    {"blockNumberTitle", "L10n.VireonID.blockNumberTitle"},
    {"reportNumberTitle", "L10n.VireonID.reportNumberTitle"},
    {"phone_tab.received_messages_with_count", "L10n.VireonID.PhoneTab.receivedMessagesWithCount"},
    {"antivirus_dashboard_last_scan_days", "L10n.Antivirus.antivirusDashboardLastScanDays"},
    {"antivirus_dashboard_last_scan_days_plural", "L10n.Antivirus.antivirusDashboardLastScanDaysPlural"},
    {"antivirus_dashboard_last_scan_hours", "L10n.Antivirus.antivirusDashboardLastScanHours"},
    {"antivirus_dashboard_last_scan_hours_plural", "L10n.Antivirus.antivirusDashboardLastScanHoursPlural"},
    {"antivirus_dashboard_last_scan_minutes", "L10n.Antivirus.antivirusDashboardLastScanMinutes"},
    {"antivirus_dashboard_last_scan_minutes_plural", "L10n.Antivirus.antivirusDashboardLastScanMinutesPlural"},
    {"antivirus_settings_updated_database_days", "L10n.Antivirus.antivirusSettingsUpdatedDatabaseDays"},
    {"antivirus_settings_updated_database_days_plural", "L10n.Antivirus.antivirusSettingsUpdatedDatabaseDaysPlural"},
    {"antivirus_settings_updated_database_hours", "L10n.Antivirus.antivirusSettingsUpdatedDatabaseHours"},
    {"antivirus_settings_updated_database_hours_plural", "L10n.Antivirus.antivirusSettingsUpdatedDatabaseHoursPlural"},
    {"antivirus_settings_updated_database_minutes", "L10n.Antivirus.antivirusSettingsUpdatedDatabaseMinutes"},
    {"antivirus_settings_updated_database_minutes_plural", "L10n.Antivirus.antivirusSettingsUpdatedDatabaseMinutesPlural"},
    {"antivirusDatabaseFailedAtDate", "L10n.Antivirus.antivirusDatabaseFailedAtDate"},
    {"antivirusHistoryCustomScanCompletedWithThreats", "L10n.Antivirus.antivirusHistoryCustomScanCompletedWithThreats"},
    {"antivirusHistoryCustomScanStoppedWithThreats", "L10n.Antivirus.antivirusHistoryCustomScanStoppedWithThreats"},
    {"antivirusHistoryDetailAllowAddAppToRansomwareListTitle", "L10n.Antivirus.antivirusHistoryDetailAllowAddAppToRansomwareListTitle"},
    {"antivirusHistoryDetailAllowAddAppToWebcamListTitle", "L10n.Antivirus.antivirusHistoryDetailAllowAddAppToWebcamListTitle"},
    {"antivirusHistoryDetailChangesSavedRestartAppTitle", "L10n.Antivirus.antivirusHistoryDetailChangesSavedRestartAppTitle"},
    {"antivirusHistoryDetailCustomScanCompleteHeaderTitle", "L10n.Antivirus.antivirusHistoryDetailCustomScanCompleteHeaderTitle"},
    {"antivirusHistoryDetailCustomScanFailedHeaderTitle", "L10n.Antivirus.antivirusHistoryDetailCustomScanFailedHeaderTitle"},
    {"antivirusHistoryDetailCustomScanStoppedHeaderTitle", "L10n.Antivirus.antivirusHistoryDetailCustomScanStoppedHeaderTitle"},
    {"antivirusHistoryDetailExternalScanCompleteHeaderTitle", "L10n.Antivirus.antivirusHistoryDetailExternalScanCompleteHeaderTitle"},
    {"antivirusHistoryDetailExternalScanFailedHeaderTitle", "L10n.Antivirus.antivirusHistoryDetailExternalScanFailedHeaderTitle"},
    {"antivirusHistoryDetailExternalScanStoppedHeaderTitle", "L10n.Antivirus.antivirusHistoryDetailExternalScanStoppedHeaderTitle"},
    {"antivirusHistoryDetailFullScanCompleteHeaderTitle", "L10n.Antivirus.antivirusHistoryDetailFullScanCompleteHeaderTitle"},
    {"antivirusHistoryDetailFullScanFailedHeaderTitle", "L10n.Antivirus.antivirusHistoryDetailFullScanFailedHeaderTitle"},
    {"antivirusHistoryDetailFullScanStoppedHeaderTitle", "L10n.Antivirus.antivirusHistoryDetailFullScanStoppedHeaderTitle"},
    {"antivirusHistoryDetailQuickScanCompleteHeaderTitle", "L10n.Antivirus.antivirusHistoryDetailQuickScanCompleteHeaderTitle"},
    {"antivirusHistoryDetailQuickScanFailedHeaderTitle", "L10n.Antivirus.antivirusHistoryDetailQuickScanFailedHeaderTitle"},
    {"antivirusHistoryDetailQuickScanStoppedHeaderTitle", "L10n.Antivirus.antivirusHistoryDetailQuickScanStoppedHeaderTitle"},
    {"antivirusHistoryDetailRansomwareHeaderTitle", "L10n.Antivirus.antivirusHistoryDetailRansomwareHeaderTitle"},
    {"antivirusHistoryDetailRealtimeHeaderTitle", "L10n.Antivirus.antivirusHistoryDetailRealtimeHeaderTitle"},
    {"antivirusHistoryDetailSetupHeaderTitle", "L10n.Antivirus.antivirusHistoryDetailSetupHeaderTitle"},
    {"antivirusHistoryDetailUpdateFailedHeaderTitle", "L10n.Antivirus.antivirusHistoryDetailUpdateFailedHeaderTitle"},
    {"antivirusHistoryDetailWebcamHeaderTitle", "L10n.Antivirus.antivirusHistoryDetailWebcamHeaderTitle"},
    {"antivirusHistoryExternalScanCompletedWithNoThreats", "L10n.Antivirus.antivirusHistoryExternalScanCompletedWithNoThreats"},
    {"antivirusHistoryExternalScanCompletedWithThreats", "L10n.Antivirus.antivirusHistoryExternalScanCompletedWithThreats"},
    {"antivirusHistoryExternalScanFailed", "L10n.Antivirus.antivirusHistoryExternalScanFailed"},
    {"antivirusHistoryExternalScanStoppedWithNoThreats", "L10n.Antivirus.antivirusHistoryExternalScanStoppedWithNoThreats"},
    {"antivirusHistoryExternalScanStoppedWithThreats", "L10n.Antivirus.antivirusHistoryExternalScanStoppedWithThreats"},
    {"antivirusHistoryFullScanCompletedWithThreats", "L10n.Antivirus.antivirusHistoryFullScanCompletedWithThreats"},
    {"antivirusHistoryFullScanStoppedWithThreats", "L10n.Antivirus.antivirusHistoryFullScanStoppedWithThreats"},
    {"antivirusHistoryQuickScanCompletedWithThreats", "L10n.Antivirus.antivirusHistoryQuickScanCompletedWithThreats"},
    {"antivirusHistoryQuickScanStoppedWithThreats", "L10n.Antivirus.antivirusHistoryQuickScanStoppedWithThreats"},
    {"antivirusHistoryRansomwareAccessDenied", "L10n.Antivirus.antivirusHistoryRansomwareAccessDenied"},
    {"antivirusHistoryRealtimeThreatsFound", "L10n.Antivirus.antivirusHistoryRealtimeThreatsFound"},
    {"antivirusHistoryWebcamAccessDenied", "L10n.Antivirus.antivirusHistoryWebcamAccessDenied"},
    {"antivirusSettingsUpdatedDatabaseDaysFullTitle", "L10n.Antivirus.antivirusSettingsUpdatedDatabaseDaysFullTitle"},
    {"antivirusSettingsUpdatedDatabaseDaysPluralFullTitle", "L10n.Antivirus.antivirusSettingsUpdatedDatabaseDaysPluralFullTitle"},
    {"antivirusSettingsUpdatedDatabaseHoursFullTitle", "L10n.Antivirus.antivirusSettingsUpdatedDatabaseHoursFullTitle"},
    {"antivirusSettingsUpdatedDatabaseHoursPluralFullTitle", "L10n.Antivirus.antivirusSettingsUpdatedDatabaseHoursPluralFullTitle"},
    {"antivirusSettingsUpdatedDatabaseMinutesFullTitle", "L10n.Antivirus.antivirusSettingsUpdatedDatabaseMinutesFullTitle"},
    {"antivirusSettingsUpdatedDatabaseMinutesPluralFullTitle", "L10n.Antivirus.antivirusSettingsUpdatedDatabaseMinutesPluralFullTitle"},
    {"cameraProtectionViewExplanationDescription", "L10n.Antivirus.cameraProtectionViewExplanationDescription"},
    {"custom_scan_alert_no_threats_button", "L10n.Antivirus.customScanAlertNoThreatsButton"},
    {"drag_files_title", "L10n.Antivirus.dragFilesTitle"},
    {"dragAndDropViewTitle", "L10n.Antivirus.dragAndDropViewTitle"},
    {"external_scan_dialog_disconnected_description", "L10n.Antivirus.externalScanDialogDisconnectedDescription"},
    {"external_scan_dialog_label", "L10n.Antivirus.externalScanDialogLabel"},
    {"external_scan_label", "L10n.Antivirus.externalScanLabel"},
    {"externalScanFinishedNotificationTitle", "L10n.Antivirus.externalScanFinishedNotificationTitle"},
    {"externalScanFinishedWithNoThreatsNotificationTitle", "L10n.Antivirus.externalScanFinishedWithNoThreatsNotificationTitle"},
    {"externalScanStoppedNotificationTitle", "L10n.Antivirus.externalScanStoppedNotificationTitle"},
    {"externalScanSuggestionNotificationTitle", "L10n.Antivirus.externalScanSuggestionNotificationTitle"},
    {"itemsCountTitle", "L10n.Antivirus.itemsCountTitle"},
    {"manualScanViewTodayScheduleFullScanTitle", "L10n.Antivirus.manualScanViewTodayScheduleFullScanTitle"},
    {"manualScanViewTodayScheduleQuickScanTitle", "L10n.Antivirus.manualScanViewTodayScheduleQuickScanTitle"},
    {"manualScanViewUpcomingDayScheduleFullScanTitle", "L10n.Antivirus.manualScanViewUpcomingDayScheduleFullScanTitle"},
    {"manualScanViewUpcomingDayScheduleQuickScanTitle", "L10n.Antivirus.manualScanViewUpcomingDayScheduleQuickScanTitle"},
    {"notification_all_scans_multiple_threats_title", "L10n.Antivirus.notificationAllScansMultipleThreatsTitle"},
    {"notification_ransomware_alert_title", "L10n.Antivirus.notificationRansomwareAlertTitle"},
    {"notification_real_time_multiple_threats_title", "L10n.Antivirus.notificationRealTimeMultipleThreatsTitle"},
    {"notification_webcam_blocking_alert_title", "L10n.Antivirus.notificationWebcamBlockingAlertTitle"},
    {"notification_webcam_restart_alert_title", "L10n.Antivirus.notificationWebcamRestartAlertTitle"},
    {"quarantine_auto_delete_multiple_days_label", "L10n.Antivirus.quarantineAutoDeleteMultipleDaysLabel"},
    {"quarantine_banner_button", "L10n.Antivirus.quarantineBannerButton"},
    {"quarantine_banner_files_reviewed_button", "L10n.Antivirus.quarantineBannerFilesReviewedButton"},
    {"quarantine_banner_label", "L10n.Antivirus.quarantineBannerLabel"},
    {"quarantine_delete_multiple_threats_failed_title", "L10n.Antivirus.quarantineDeleteMultipleThreatsFailedTitle"},
    {"quarantine_revert_multiple_threats_failed_title", "L10n.Antivirus.quarantineRevertMultipleThreatsFailedTitle"},
    {"quarantine_threats_alert_title", "L10n.Antivirus.quarantineThreatsAlertTitle"},
    {"ransomware_shield_blocked_alert_multiple_files_title", "L10n.Antivirus.ransomwareShieldBlockedAlertMultipleFilesTitle"},
    {"ransomware_shield_blocked_alert_multiple_folders_title", "L10n.Antivirus.ransomwareShieldBlockedAlertMultipleFoldersTitle"},
    {"ransomware_shield_blocked_permission_description", "L10n.Antivirus.ransomwareShieldBlockedPermissionDescription"},
    {"ransomware_shield_trusted_apps_description", "L10n.Antivirus.ransomwareShieldTrustedAppsDescription"},
    {"ransomware_shield_will_harm_mac_performance_alert", "L10n.Antivirus.ransomwareShieldWillHarmMacPerformanceAlert"},
    {"ransomwareAccessAllowedNotificationTitle", "L10n.Antivirus.ransomwareAccessAllowedNotificationTitle"},
    {"ransomwareProtectionViewExplanationDescription", "L10n.Antivirus.ransomwareProtectionViewExplanationDescription"},
    {"realtimeProtectionViewPauseWithTimeLabel", "L10n.Antivirus.realtimeProtectionViewPauseWithTimeLabel"},
    {"realtimeVirusFoundNotificationTitle", "L10n.Antivirus.realtimeVirusFoundNotificationTitle"},
    {"scan_cancelled_threats_found_title", "L10n.Antivirus.scanCancelledThreatsFoundTitle"},
    {"scan_done_threats_found_title", "L10n.Antivirus.scanDoneThreatsFoundTitle"},
    {"scan_stopped_threats_found_title", "L10n.Antivirus.scanStoppedThreatsFoundTitle"},
    {"scan_time_hours_minutes_label", "L10n.Antivirus.scanTimeHoursMinutesLabel"},
    {"scan_time_minutes_label", "L10n.Antivirus.scanTimeMinutesLabel"},
    {"scanCompleteWithThreatsMovedToQuarantine", "L10n.Antivirus.scanCompleteWithThreatsMovedToQuarantine"},
    {"scanStoppedWithThreatsMovedToQuarantine", "L10n.Antivirus.scanStoppedWithThreatsMovedToQuarantine"},
    {"schedule_scans_update_dialog_description", "L10n.Antivirus.scheduleScansUpdateDialogDescription"},
    {"steps_label", "L10n.Antivirus.stepsLabel"},
    {"trustedAppListSubtitle", "L10n.Antivirus.trustedAppListSubtitle"},
    {"webcam_protection_blocked_alert_title", "L10n.Antivirus.webcamProtectionBlockedAlertTitle"},
    {"webcam_protection_restart_alert_title", "L10n.Antivirus.webcamProtectionRestartAlertTitle"},
    {"webcam_protection_trusted_empty_description", "L10n.Antivirus.webcamProtectionTrustedEmptyDescription"},
    {"webcamAccessAllowedNotificationTitle", "L10n.Antivirus.webcamAccessAllowedNotificationTitle"},
    {"quit_button", "L10n.Localizable.quitButton"},
    {"<app_name>", "L10n.Menu.appName"},
    {"<app_name> Help", "L10n.Menu.appNameHelp"},
    {"About <app_name>", "L10n.Menu.aboutAppName"},
    {"Bring <app_name> Window to Front", "L10n.Menu.bringAppNameWindowToFront"},
    {"Hide <app_name>", "L10n.Menu.hideAppName"},
    {"Quit <app_name>", "L10n.Menu.quitAppName"},
    {"purchase_purchasing_product_plan", "L10n.Progress.purchasePurchasingProductPlan"},
};

// Looks each example up among the shipped keys and compares it with the accessor the generator
// would really emit, including names from a manifest's third column. An example whose key no table
// holds is checked against the naming rule alone. Adding a key to a manifest can therefore move an
// example from the second kind of check to the first.
TEST(AccessorNamesTest, EveryDocumentedExampleNamesItsAccessor)
{
    // loadTables() reads the "*.keys" files directly in this folder, not those in subfolders, and
    // runs checkNames() on them all. A shipped manifest with a bad line or a name collision thus
    // throws here and fails the test before any example is looked at.
    const auto tables = loadTables(L10N_MANIFEST_DIR);
    // A multimap because a key is unique within one table but not across tables: parseManifest()
    // refuses a repeated key in its own manifest, while two tables may both list the same one. A
    // plain map would keep the first table's accessor and lose the others.
    std::multimap<std::string, std::string> byKey; // key to dotted accessor
    for (const auto& table : tables) {
        for (const auto& entry : table.entries) {
            // Takes the path stored in the entry instead of computing accessorPath() again, since
            // parseManifest() may have replaced the name. For "settings_umb_rix_description_tv"
            // the rule gives "settingsUmbRixDescriptionTv", but the example expects
            // "settingsUmbrixDescriptionTv", which can come from the third column alone.
            byKey.emplace(entry.key, dotted(table.name, entry.path));
        }
    }
    for (const auto& example : examples) {
        // The checks below are shared by all examples, so a failure's line number does not tell
        // which one broke; the trace adds the key to the message.
        SCOPED_TRACE(example.key);
        // Yields the half-open range of all accessors recorded for this key, one for each table
        // that lists it. Both ends are equal when there is none.
        const auto [first, last] = byKey.equal_range(example.key);
        if (first == last) {
            // Not a key of a shipped table: an example of the rule alone.
            EXPECT_EQ(accessorPath(example.key).name, example.accessor);
            // Has to skip the rest: with an empty range no candidate could match, and the failure
            // message below would read through an iterator that need not point at an entry.
            continue;
        }
        // One fitting accessor is enough. When several tables share the key, the example describes
        // one of them and the others may differ.
        bool matched = false;
        for (auto it = first; it != last; ++it) {
            const auto& name = it->second;
            // The long form has to be equal. The short form has to follow a dot, so that it covers
            // a complete last name: "open" fits "L10n.Menu.open" but not "L10n.Menu.reopen", which
            // ends in the same letters.
            matched = matched || name == example.accessor || name.ends_with("." + example.accessor);
        }
        // The range holds at least one entry here, so reading the first is valid. It shows one
        // accessor the key really has; with several tables there may be more candidates than the
        // one printed.
        EXPECT_TRUE(matched) << first->second;
    }
}

// Pins the rule itself without reading a manifest, so a failure here points at groupName() or
// accessorPath() and not at the shipped data. The name of an accessor differs from a group's in
// its leading capitals: "VPN_finished" is "VPNFinished" as a group, but as an accessor it would be
// "vpnFinished".
TEST(AccessorNamesTest, GroupsAndAccessorsByTheRule)
{
    // "VPN" has no lower-case letter, so it is lowered and then capitalised to "Vpn".
    // "VPN_finished" and "RU_St" contain lower-case letters and keep their capitals. In "a--b__c"
    // the doubled separators leave no trace, because a second separator merely sets the word start
    // again; each letter then begins a word, giving "ABC".
    const std::vector<std::pair<std::string, std::string>> groups = {
        {"VPN", "Vpn"}, {"VPN_finished", "VPNFinished"}, {"not_verified", "NotVerified"},
        {"RU_St", "RUSt"}, {"persona_and_email_tab", "PersonaAndEmailTab"}, {"a--b__c", "ABC"}};
    for (const auto& [component, name] : groups) {
        EXPECT_EQ(groupName(component), name) << component;
    }
    // The first three components become groups in the key's order. The last becomes "Title"
    // through groupName() and then "title", as its run of one capital is lowered whole.
    EXPECT_EQ(accessorPath("email_tab.status.not_verified.title"),
              (AccessorPath{{"EmailTab", "Status", "NotVerified"}, "title"}));
    // The key is split at the dot before any words are joined, so "RU_St" is a group and
    // "Petersburg" the accessor. Joining first would treat the dot as one more separator and give
    // a single name, "RUStPetersburg".
    EXPECT_EQ(accessorPath("RU_St.Petersburg"), (AccessorPath{{"RUSt"}, "petersburg"}));
    // Only the key's own characters: nothing of "…" survives, and no name at all is empty.
    EXPECT_EQ(accessorPath("…").name, "");
    // The digit counts as the first character of its word and has no upper case, so the "f" after
    // it stays small and the next word adds "Button". With no leading capital there is nothing to
    // lower. accessorPath() returns this name although isUsableName() refuses it for its first
    // digit; the two steps are separate.
    EXPECT_EQ(accessorPath("2fa_button").name, "2faButton");
}

// Covers each ground for refusal and then the usual ways round it. checkNames() relies on this
// function for group names and accessor names alike, and parseManifest() for the name of a table.
TEST(AccessorNamesTest, NamesThatCppCannotUse)
{
    // "do", "delete", "and" and "new" are keywords; "and" is one too, as another spelling of an
    // operator. "std" is no keyword but stands in the same list. The empty name, the leading "_"
    // and the leading digit fail on the first test, and the hyphen of "a-b" fails because it
    // cannot be part of an identifier. "_table" matters most: the generator writes a constant of
    // that name into each table's namespace.
    for (const auto* name : {"do", "delete", "and", "new", "std", "", "_table", "2fa", "a-b"}) {
        EXPECT_FALSE(isUsableName(name)) << name;
    }
    // An underscore is refused at the front but allowed later, which makes a trailing one the
    // simple way to rescue a keyword in the third column. "tr" may be used although the accessors
    // call a function of that name: the generated call is written "::L10n::tr", so an accessor
    // named tr cannot hide it.
    for (const auto* name : {"do_", "delete_", "and_", "tr", "ac", "veldanaAdblock"}) {
        EXPECT_TRUE(isUsableName(name)) << name;
    }
}

// Two different keys can lead to one name: "stop_button" and "stopButton" both become "StopButton"
// and then "stopButton". Within one scope that would declare the same function twice, or two
// overloads when the arguments differ, so checkNames() refuses it. The test goes through
// loadTables() to show that loading a folder includes this check.
TEST(GeneratorTest, CollisionInOneScopeFailsAndNamesBothKeys)
{
    try {
        loadTables(std::string(L10N_FIXTURE_DIR) + "/Collision");
        // Ends the test as failed when loading succeeds. Without it a run that throws nothing
        // would skip the catch block and pass with no check made. An exception of another type is
        // not caught here and also fails the test.
        FAIL() << "no error";
    } catch (const GeneratorError& error) {
        const std::string message = error.what();
        // checkNames() stores with each claimed name a text saying what claimed it, here the
        // quoted key. That is how the message can name the earlier key as well as the one being
        // added.
        EXPECT_NE(message.find("\"stop_button\""), std::string::npos) << message;
        EXPECT_NE(message.find("\"stopButton\""), std::string::npos) << message;
        EXPECT_NE(message.find("Menu.keys:3"), std::string::npos) << message;
    }
}

// One manifest that must be refused, with a part of the error it must cause. A fragment is enough
// because the full message begins with the file name and may go on with details of the bad field.
struct BadManifest {
    // The whole contents of a manifest. "a\t\n" is the shortest valid line: a key, a TAB and an
    // empty argument column. The TAB is required even when there are no arguments.
    std::string text;
    // Fragments that begin with ":1:" or ":2:" also pin the reported line; the others check the
    // wording alone.
    std::string message;
};

// Exercises both stages of refusal. A malformed line is caught by parseManifest() while it reads,
// whereas an unusable name is caught by checkNames() once the table exists. The second stage can
// still report a line because each Entry remembers the number it was read from.
TEST(GeneratorTest, InvalidManifestsAreRefusedWithTheirLine)
{
    const std::vector<BadManifest> cases = {
        {"ok\t\nDelete\t\n", ":2: key \"Delete\" gives the accessor name \"delete\""},
        {"a\t\na\t\n", ":2: key \"a\" listed twice"},
        {"a\tx\n", ":1: arguments must be"},
        {"a\ts,\n", ":1: arguments"},
        {"a\ts,s,s,s,s\n", ":1: more than four"},
        {"a\n", ":1: expected key"},
        {"a\t\tb\tc\n", ":1: expected key"},
        {"\t\n", ":1: empty"},
        {"x.2a.y\t\n", "group name \"2a\""},
        {"…\t\n", "accessor name \"\""},
        {"a\t\tdo\n", "accessor name \"do\""},
        {"", "no keys"},
    };
    for (const auto& bad : cases) {
        // Shows the manifest text with a failure, since all cases run through the same few lines.
        SCOPED_TRACE(bad.text);
        try {
            // The table name is a valid one, so the refusal has to come from the text. "Menu.keys"
            // is not opened; it is the place named in messages. The braces make a list of one
            // table, and checkNames() is not reached when parsing already throws.
            checkNames({parseManifest("Menu", bad.text, "Menu.keys")});
            // Reached when neither stage objects. It returns from the whole test, so the cases
            // after an accepted manifest are not run.
            FAIL() << "accepted";
        } catch (const GeneratorError& error) {
            // Looks for the fragment anywhere in the message and prints the real text on a
            // mismatch, which shows whether the wording or the line is off.
            EXPECT_NE(std::string(error.what()).find(bad.message), std::string::npos) << error.what();
        }
    }
}

// Groups and accessors of one scope share a set of names, because in C++ a namespace and a
// function cannot both have the same name there. Different scopes are independent: in the last
// check the three keys give title in Menu::Vpn, in Menu::VPNIntro and in Menu itself, and none of
// them meet. Several keys may share a group, since claiming a name again for the same owner is
// accepted.
TEST(GeneratorTest, GroupAndAccessorNamesMayNotMeetInOneScope)
{
    // A rename that lands on a group's name, and two tables of one name.
    EXPECT_THROW(checkNames({parseManifest("Menu", "Vpn.title\t\nother\t\tVpn\n", "Menu.keys")}), GeneratorError);
    // The two sources must have different paths. checkNames() tells tables apart by path, so with
    // equal paths the second claim on "Menu" would look like a repeat of the first and pass. The
    // keys differ, which leaves the table name as the only thing that can collide.
    EXPECT_THROW(checkNames({parseManifest("Menu", "a\t\n", "a/Menu.keys"), parseManifest("Menu", "b\t\n", "b/Menu.keys")}),
                 GeneratorError);
    // "menu" is a usable identifier, but a table's name must also begin with a capital letter.
    // parseManifest() tests this before reading the text, so no call to checkNames() is needed.
    EXPECT_THROW(parseManifest("menu", "a\t\n", "menu.keys"), GeneratorError);
    // The same accessor name in two scopes is fine.
    EXPECT_NO_THROW(checkNames({parseManifest("Menu", "VPN.title\t\nVPN_intro.title\t\ntitle\t\n", "Menu.keys")}));
}

// Follows three entries from manifest text to generated code: one in a group, one with arguments
// and awkward characters in its key, and one that is renamed. It compares pieces of the output and
// does not compile them. generateSources() does not check names itself, so a caller that builds
// tables without loadTables() has to call checkNames() if it needs that check.
TEST(GeneratorTest, EmittedCodeCallsTheLookupWithTheKeyAndArgumentsInOrder)
{
    // Once the C++ escapes are resolved, the second key is quote"\? with a text and an integer as
    // arguments. Its punctuation separates words without adding any, so the name is "quote". "DO"
    // would become "do", a keyword, and takes "do_" from the third column.
    const auto table = parseManifest("Cities", "RU_St.Petersburg\t\nquote\"\\?\ts,i\nDO\t\tdo_\n", "Cities.keys");
    // The result maps relative file names to contents, with nothing written to disk: one header
    // for each table, a header that includes them all, the definitions and the manifest table.
    const auto files = generateSources({table});
    // at() throws when the name is missing, so a renamed output file fails the test instead of
    // being searched as an empty text.
    const auto& header = files.at("Localizations/Tables/Cities.hpp");
    EXPECT_NE(header.find("namespace L10n::Cities {"), std::string::npos);
    // "Cities" is listed in tablesWithNestedConstants, which gives its groups a _table constant of
    // their own; in a table that is not listed, only the outermost namespace has one. The value is
    // the table's name, not the group's. The search text spans a line break, so it also checks
    // that the constant comes first inside the namespace.
    EXPECT_NE(header.find("namespace RUSt {\ninline constexpr std::string_view _table = \"Cities\";"), std::string::npos);
    // The kinds "s,i" turn into a string reference and a 64-bit integer, in the manifest's order
    // and numbered from p1.
    EXPECT_NE(header.find("std::string quote(const std::string& p1, std::int64_t p2);"), std::string::npos);
    // The name from the third column replaces the rule's, and an empty argument column gives an
    // empty parameter list.
    EXPECT_NE(header.find("std::string do_();"), std::string::npos);
    const auto& source = files.at("L10nAccessors.cpp");
    // The lookup gets the key exactly as the manifest spells it, not the accessor's name
    // "petersburg" or its group "RUSt". Without arguments the call ends after the key.
    EXPECT_NE(source.find("return ::L10n::tr(\"Cities\", \"RU_St.Petersburg\");"), std::string::npos);
    // In the generated literal the quote and the backslash each get a backslash in front, and "?"
    // is written in octal: its code 63 is 0, 7 and 7 in base 8, hence \077. Such an escape always
    // has three digits, the most C++ reads, so a digit that follows in the key stays a character
    // of its own. With arguments the call passes std::nullopt first and then p1 and p2 in
    // declaration order.
    EXPECT_NE(source.find("return ::L10n::tr(\"Cities\", \"quote\\\"\\\\\\077\", std::nullopt, {p1, p2});"),
              std::string::npos)
        << source;
    // The manifest table records the accessor's full C++ name with "::", built from the table, the
    // groups and the name.
    EXPECT_NE(files.at("ManifestTable.cpp").find("\"L10n::Cities::RUSt::petersburg\""), std::string::npos);
}

// Pins the size of the shipped tables with exact totals. Adding or removing a table or a key, or
// changing whether a key takes arguments, has to be matched by new numbers here; this catches a
// line or file that was dropped by accident but leaves the remaining manifests valid.
TEST(GeneratorTest, ShippedManifestsHoldEveryTable)
{
    const auto tables = loadTables(L10N_MANIFEST_DIR);
    // Here functions counts the accessors that take at least one argument; those without any are
    // counted in keys alone.
    std::size_t keys = 0, functions = 0;
    for (const auto& table : tables) {
        // A key that two tables share counts twice, once for each table. Within one table it
        // cannot, since a repeated key is refused on loading.
        keys += table.entries.size();
        for (const auto& entry : table.entries) {
            // The string has one character for each argument, so testing for empty counts an
            // accessor once whether it takes one argument or four.
            functions += entry.arguments.empty() ? 0 : 1;
        }
    }
    // Each "*.keys" file makes one table, so this is also the number of manifests in the folder.
    EXPECT_EQ(tables.size(), 21u);
    EXPECT_EQ(keys, 3377u);
    // Notices a lost argument column, which would leave the number of keys as it is. Together the
    // totals mean that 3377 - 269 = 3108 accessors take no arguments.
    EXPECT_EQ(functions, 269u);
}

} // namespace

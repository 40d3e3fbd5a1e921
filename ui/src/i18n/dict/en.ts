import { plural } from "../plural";

const L = "en";

const en = {
  format: {
    yesterday: "Yesterday",
    bytes: (n: number | string) => `${n} B`,
    kilobytes: (n: number | string) => `${n} KB`,
    megabytes: (n: number | string) => `${n} MB`,
    messages: (count: number) => plural(count, { one: "{n} message", other: "{n} messages" }, L),
  },
  language: {
    title: "Language",
    label: "App language",
    auto: "System language",
    autoHint: (name: string) => `Currently: ${name}. If the system language is not available, English is used.`,
    names: { fr: "Français", en: "English", de: "Deutsch" },
  },
  mail: {
    unknownSender: "Unknown sender",
    noSubject: "(no subject)",
    close: "Close",
    cancel: "Cancel",
    archive: "Archive",
    addStar: "Add star",
    removeStar: "Remove star",
    archived: "Archived.",
    movedToTrash: "Moved to the trash.",
    moveFailed: "The message couldn't be moved.",
  },
  setup: {
    cancel: "Cancel",
    invalidEmail: "Enter a valid email address.",
    connectionFailed: "Connection failed.",
    addAddress: "Add an address",
    welcomeTitle: "Welcome to Corvane",
    welcomeBody: "Add an email address to start reading your mail here.",
    pop3Notice: "POP3 only downloads the inbox: folders, flags and sent mail stay on this device.",
  },
  accounts: {},
  settings: {
    thisTab: "This tab",
  },
  lists: {},
  contacts: {},
  updates: {},
  transfer: {},
  devices: {},
  web: {},
  layout: {
    compose: "Compose",
    accountsFailed: (reason: string) => `Your accounts couldn't be read: ${reason}`,
    nav: {
      accounts: "Accounts",
    },
    later: "Later",
    retry: "Try again",
    close: "Close",
    failed: (reason: string) => `Failed: ${reason}`,
    header: {
      menu: "Folders and accounts",
      searchPlaceholder: "Search mail",
    },
    boundary: {
      failed: (label: string) => `${label} couldn't be displayed.`,
      failedGeneric: "This part couldn't be displayed.",
      messageList: "The message list",
      message: "The message",
      window: "The window",
    },
    tour: {
      skip: "Skip",
      back: "Back",
      next: "Next",
      start: "Get started",
      step: (step: number, count: number) => `Step ${step} of ${count}`,
      searchTitle: "Find anything, even misspelled",
      searchBody:
        "Type a few words the way they come to mind: Corvane finds the email even with typos, and understands what you are looking for.",
      exampleQuery: "electrisity bil",
      exampleSender: "City Power",
      exampleSubject: "Your electricity bill for March",
      exampleFound: "Found despite the typos",
      searchOffline: "Search runs on this device, even offline: your emails don't go anywhere.",
      privacyTitle: "Your emails, not your data",
      imagesTitle: "Images blocked",
      imagesText: "Remote images stay off until you allow them, so senders can't tell when you read their email.",
      trackersTitle: "Trackers flagged",
      trackersText: "Tracking pixels and spy links are spotted and shown to you.",
      linksTitle: "Links cleaned",
      linksText: "Tracking parameters are removed from links before they open.",
      transferBefore: "Need to send a confidential file? ",
      transferAfter: " encrypts it for its recipients only. Turn it on whenever you like, in Settings.",
      notifTitle: "Never miss a thing",
      notifBody: "Corvane lets you know when new mail arrives, even while its window is in the background.",
      notifications: "Notifications",
      enabled: "On",
      enable: "Turn on",
      realtime: "Real-time delivery",
      realtimeHint: "Emails arrive within seconds. Otherwise, checked about every 15 minutes.",
      hideSync: "Hide the sync notification",
      hideSyncHint: "The system shows a permanent notification while real-time delivery runs; you can hide it in the system settings.",
    },
  },
  lib: {
    listCommands: {
      commandFailed: (sender: string, list: string, reason: string) =>
        `Email command from ${sender} for “${list}” not processed: ${reason}`,
      unsubscribed: (email: string, list: string) => `${email} unsubscribed from “${list}” by email.`,
      confirmationSent: (email: string, list: string) =>
        `${email} asked to join “${list}”: a confirmation email has been sent to them.`,
      confirmationFailed: (email: string, list: string) =>
        `Subscription of ${email} to “${list}”: the confirmation email could not be sent.`,
      alreadySubscribed: (email: string, list: string) =>
        `${email} is already subscribed to “${list}”, or a confirmation is pending.`,
      bounced: (email: string, list: string) =>
        `${email} no longer exists (hard bounce): removed from “${list}”, no more emails will be sent to it.`,
      newsletterSent: (subject: string, count: number, list: string, refused: string) =>
        `“${subject}” sent to ${plural(count, { one: "{n} subscriber", other: "{n} subscribers" }, L)} of “${list}”${refused}.`,
      newsletterPaused: (subject: string, done: number, total: number, reason: string) =>
        `Sending of “${subject}” paused after ${done}/${total}: ${reason}`,
      resume: "Resume",
      refused: (count: number) =>
        count > 0 ? ` (${plural(count, { one: "{n} address refused", other: "{n} addresses refused" }, L)})` : "",
    },
    shortcutsTitle: "Keyboard shortcuts",
    shortcutsOr: "or",
    shortcuts: [
      ["J  or  ↓", "Next message"],
      ["K  or  ↑", "Previous message"],
      ["N", "Next message in the conversation"],
      ["P", "Previous message in the conversation"],
      ["R", "Reply"],
      ["A", "Reply all"],
      ["F", "Forward"],
      ["E", "Archive"],
      ["Del  or  #", "Delete"],
      ["S", "Star"],
      ["U", "Mark read / unread"],
      ["C", "Compose"],
      ["/", "Search"],
      ["Esc", "Close message"],
    ] as [string, string][],
    trackers: (count: number) => plural(count, { one: "{n} tracker", other: "{n} trackers" }, L),
    settings: {
      quickReplies: ["Got it, thanks.", "Got it, I'll take a look and get back to you.", "Read, thanks!"],
    },
  },
  diagnostics: {},
  calendar: {},
  reactions: {},
  security: {},
  startup: {
    failed: "Unable to open the mailbox",
    keyringHint:
      "The mailbox key could not be read from the system keyring. Check that it is unlocked (KWallet, GNOME Keyring), then restart Corvane.",
    failedHint: "Close Corvane and start it again.",
    updating: (percent: number) => `Updating the database (${percent}%)`,
    finishing: "Finishing…",
    busy: "Database in use by another Corvane process, retrying…",
    preparing: "Preparing your mailbox…",
    updatingHint: "Only once after a Corvane update. Let the app work: closing it would start everything over.",
    backgroundFailed: (reason: string) =>
      `Incomplete startup: background fetching or search stopped (${reason}). Restart Corvane.`,
  },
};

export type Dictionary = typeof en;
export default en;

import { plural } from "../plural";
import type { Dictionary } from "./en";

const L = "de";

const de: Dictionary = {
  format: {
    yesterday: "Gestern",
    bytes: (n) => `${n} B`,
    kilobytes: (n) => `${n} KB`,
    megabytes: (n) => `${n} MB`,
    messages: (count) => plural(count, { one: "{n} Nachricht", other: "{n} Nachrichten" }, L),
  },
  language: {
    title: "Sprache",
    label: "Sprache der App",
    auto: "Systemsprache",
    autoHint: (name) => `Aktuell: ${name}. Ist die Systemsprache nicht verfügbar, wird Englisch verwendet.`,
    names: { fr: "Français", en: "English", de: "Deutsch" },
  },
  mail: {
    unknownSender: "Unbekannter Absender",
    noSubject: "(kein Betreff)",
    close: "Schließen",
    cancel: "Abbrechen",
    archive: "Archivieren",
    addStar: "Stern hinzufügen",
    removeStar: "Stern entfernen",
    archived: "Archiviert.",
    movedToTrash: "In den Papierkorb verschoben.",
    moveFailed: "Die Nachricht konnte nicht verschoben werden.",
    meta: {
      senderTime: (hour, minute, am, utc) => `${hour}:${minute} ${am ? "AM" : "PM"} beim Absender (${utc})`,
      idnSuspicious:
        "Die Domain dieses Absenders verwendet Zeichen, die eine andere nachahmen: Prüfen Sie die Adresse, bevor Sie dieser E-Mail vertrauen.",
    },
    bubbles: {
      deliveryShow: "Zustelldetails anzeigen",
      deliveryHide: "Zustelldetails ausblenden",
    },
    link: {
      phishingTitle: "Gemeldete Phishing-Seite",
      misleadingTitle: "Irreführender Link",
      openTitle: "Diesen Link öffnen?",
      phishingLead: "Dieser Link führt über ",
      phishingRest:
        ", als Phishing-Seite gemeldet (Liste Phishing.Database). Geben Sie dort keine Passwörter oder Bankdaten ein.",
      misleadingShows: "Der Link zeigt ",
      misleadingGoesTo: ", führt aber tatsächlich zu ",
      misleadingRest: ". Das ist eine verbreitete Phishing-Masche.",
      leadsTo: "Dieser Link führt zu:",
      unwrappedFrom: (names) => `Entpackt aus: ${names}`,
      revealed: "Ziel von Corvane aufgedeckt (die Weiterleitung wurde umgangen).",
      trackersRemoved: (count) => plural(count, { one: "{n} Tracker entfernt:", other: "{n} Tracker entfernt:" }, L),
      opaque: "Dieser Link läuft über eine Tracking-Weiterleitung, die ihr wahres Ziel verbirgt.",
      revealWarning:
        "Beim Aufdecken wird beim Absender ein Klick erfasst, vom Corvane-Server statt von Ihrer IP-Adresse aus.",
      reveal: "Ziel aufdecken",
      revealGmail:
        "Über Google verbundenes Gmail-Konto: Das Ziel wird nicht vom Corvane-Server aufgedeckt, nichts aus dieser E-Mail wird an ihn gesendet. Der Link wird nur auf diesem Gerät bereinigt.",
      errors: {
        quota_exceeded: "Tageskontingent für Link-Auflösungen erreicht.",
        forbidden_target: "Das Ziel zeigt auf eine verbotene Adresse (lokales Netzwerk).",
        too_many_redirects: "Zu viele Weiterleitungen hintereinander.",
        upstream_timeout: "Die Weiterleitung antwortet nicht.",
        upstream_error: "Die Weiterleitung hat einen Fehler gemeldet.",
        google_account: "Über Google verbundenes Gmail-Konto: Es wird kein Link an den Corvane-Server gesendet.",
        invalid_api_key: "Ungültiger API-Schlüssel.",
        unreachable: "Corvane-Dienst nicht erreichbar.",
      },
      resolveFailed: "Der Link konnte nicht aufgelöst werden.",
      open: "Öffnen",
      openAnyway: "Trotzdem öffnen",
      copy: "Kopieren",
      copied: "Kopiert",
      openOriginal: "Original öffnen",
    },
  },
  setup: {
    cancel: "Abbrechen",
    invalidEmail: "Geben Sie eine gültige E-Mail-Adresse ein.",
    connectionFailed: "Verbindung fehlgeschlagen.",
    addAddress: "Adresse hinzufügen",
    welcomeTitle: "Willkommen bei Corvane",
    welcomeBody: "Fügen Sie eine E-Mail-Adresse hinzu, um Ihre Post hier zu lesen.",
    pop3Notice:
      "POP3 lädt nur den Posteingang herunter: Ordner, Markierungen und gesendete Nachrichten bleiben auf diesem Gerät.",
  },
  accounts: {},
  settings: {
    thisTab: "Dieser Tab",
  },
  lists: {},
  contacts: {},
  updates: {},
  transfer: {},
  devices: {},
  web: {},
  layout: {
    compose: "Verfassen",
    accountsFailed: (reason) => `Ihre Konten konnten nicht gelesen werden: ${reason}`,
    nav: {
      accounts: "Konten",
    },
    later: "Später",
    retry: "Erneut versuchen",
    close: "Schließen",
    failed: (reason) => `Fehlgeschlagen: ${reason}`,
    header: {
      menu: "Ordner und Konten",
      searchPlaceholder: "E-Mails durchsuchen",
    },
    boundary: {
      failed: (label) => `${label} konnte nicht angezeigt werden.`,
      failedGeneric: "Dieser Bereich konnte nicht angezeigt werden.",
      messageList: "Die Nachrichtenliste",
      message: "Die Nachricht",
      window: "Das Fenster",
    },
    tour: {
      skip: "Überspringen",
      back: "Zurück",
      next: "Weiter",
      start: "Los geht's",
      step: (step, count) => `Schritt ${step} von ${count}`,
      searchTitle: "Alles finden, auch falsch geschrieben",
      searchBody:
        "Tippen Sie ein paar Wörter, wie sie Ihnen einfallen: Corvane findet die E-Mail auch mit Tippfehlern und versteht, was Sie suchen.",
      exampleQuery: "stromrechnug märz",
      exampleSender: "Stadtwerke",
      exampleSubject: "Ihre Stromrechnung für März",
      exampleFound: "Trotz Tippfehlern gefunden",
      searchOffline: "Die Suche läuft auf diesem Gerät, auch offline: Ihre E-Mails gehen nirgendwohin.",
      privacyTitle: "Ihre E-Mails, nicht Ihre Daten",
      imagesTitle: "Bilder blockiert",
      imagesText:
        "Externe Bilder bleiben aus, bis Sie sie erlauben: Absender erfahren nicht, wann Sie ihre E-Mail lesen.",
      trackersTitle: "Tracker markiert",
      trackersText: "Zählpixel und Tracking-Links werden erkannt und Ihnen angezeigt.",
      linksTitle: "Links bereinigt",
      linksText: "Tracking-Parameter werden aus Links entfernt, bevor sie sich öffnen.",
      transferBefore: "Eine vertrauliche Datei zu versenden? ",
      transferAfter:
        " verschlüsselt sie nur für ihre Empfänger. Schalten Sie es jederzeit in den Einstellungen ein.",
      notifTitle: "Nichts mehr verpassen",
      notifBody:
        "Corvane meldet neue E-Mails, auch wenn sein Fenster im Hintergrund ist.",
      notifications: "Benachrichtigungen",
      enabled: "Ein",
      enable: "Einschalten",
      realtime: "Zustellung in Echtzeit",
      realtimeHint: "E-Mails kommen innerhalb von Sekunden an. Sonst wird etwa alle 15 Minuten geprüft.",
      hideSync: "Sync-Benachrichtigung ausblenden",
      hideSyncHint:
        "Während der Echtzeit-Zustellung zeigt das System eine dauerhafte Benachrichtigung; Sie können sie in den Systemeinstellungen ausblenden.",
    },
  },
  lib: {
    listCommands: {
      commandFailed: (sender, list, reason) =>
        `E-Mail-Befehl von ${sender} für „${list}“ nicht verarbeitet: ${reason}`,
      unsubscribed: (email, list) => `${email} hat sich per E-Mail von „${list}“ abgemeldet.`,
      confirmationSent: (email, list) =>
        `${email} möchte „${list}“ beitreten: eine Bestätigungs-E-Mail wurde gesendet.`,
      confirmationFailed: (email, list) =>
        `Anmeldung von ${email} bei „${list}“: die Bestätigungs-E-Mail konnte nicht gesendet werden.`,
      alreadySubscribed: (email, list) =>
        `${email} ist bereits bei „${list}“ angemeldet, oder eine Bestätigung steht aus.`,
      bounced: (email, list) =>
        `${email} existiert nicht mehr (Hard Bounce): aus „${list}“ entfernt, es werden keine E-Mails mehr dorthin gesendet.`,
      newsletterSent: (subject, count, list, refused) =>
        `„${subject}“ an ${plural(count, { one: "{n} Abonnent", other: "{n} Abonnenten" }, L)} von „${list}“ gesendet${refused}.`,
      newsletterPaused: (subject, done, total, reason) =>
        `Versand von „${subject}“ nach ${done}/${total} angehalten: ${reason}`,
      resume: "Fortsetzen",
      refused: (count) =>
        count > 0 ? ` (${plural(count, { one: "{n} Adresse abgelehnt", other: "{n} Adressen abgelehnt" }, L)})` : "",
    },
    shortcutsTitle: "Tastenkürzel",
    shortcutsOr: "oder",
    shortcuts: [
      ["J  or  ↓", "Nächste Nachricht"],
      ["K  or  ↑", "Vorherige Nachricht"],
      ["N", "Nächste Nachricht der Unterhaltung"],
      ["P", "Vorherige Nachricht der Unterhaltung"],
      ["R", "Antworten"],
      ["A", "Allen antworten"],
      ["F", "Weiterleiten"],
      ["E", "Archivieren"],
      ["Entf  or  #", "Löschen"],
      ["S", "Stern"],
      ["U", "Gelesen / ungelesen"],
      ["C", "Verfassen"],
      ["/", "Suchen"],
      ["Esc", "Nachricht schließen"],
    ],
    receipts: {
      read: "Gelesen",
      readCount: (reads, recipients) => `Gelesen ${reads}/${recipients}`,
      readBy: (recipient, time) => `Gelesen von ${recipient} am ${time}`,
      deleted: "Ungelesen gelöscht",
      deletedBy: (recipient, time) => `${recipient} hat sie ungelesen gelöscht (${time})`,
      requested: "Bestätigung angefordert",
      requestedDetail: "Lesebestätigung angefordert, noch nicht erhalten. Der Empfänger darf sie auch nicht senden.",
    },
    delivery: {
      line: (recipient, reason) => `${recipient}: ${reason}`,
      retrying: (reason) => `${reason}, neuer Versuch läuft`,
      relayedTo: (recipient, time) => `Für ${recipient} am ${time} weitergeleitet, Zustellung nicht bestätigt`,
      deliveredTo: (recipient, time) => `Zugestellt an ${recipient} am ${time}`,
      failedTo: (recipient) => `Nicht zugestellt an ${recipient}`,
      failedCount: (count) => `Nicht zugestellt (${count})`,
      delayed: "Ausstehend",
      delivered: "Zugestellt",
      relayed: "Weitergeleitet",
      resend: "Adresse korrigieren und erneut senden",
      reasons: {
        unknownAddress: "Adresse existiert nicht",
        unknownDomain: "Domain existiert nicht",
        badAddress: "fehlerhafte Adresse",
        mailboxFull: "Postfach voll",
        mailboxDisabled: "Postfach deaktiviert",
        tooBig: "Nachricht zu groß",
        refused: "vom Server des Empfängers abgelehnt",
        unauthenticated: "abgelehnt: Die Nachricht konnte nicht authentifiziert werden (SPF, DKIM)",
        unreachable: "Server des Empfängers nicht erreichbar",
        temporary: "Zustellung verzögert",
        failed: "konnte nicht zugestellt werden",
      },
    },
    mailActions: {
      undo: "Rückgängig",
      failedWith: (what, reason) => `${what}: ${reason}`,
      sendCancelled: "Senden abgebrochen.",
    },
    trackers: (count) => plural(count, { one: "{n} Tracker", other: "{n} Tracker" }, L),
    settings: {
      quickReplies: [
        "Erhalten, danke.",
        "Erhalten, ich schaue es mir an und melde mich.",
        "Gelesen, danke!",
      ],
    },
  },
  diagnostics: {},
  calendar: {},
  reactions: {},
  security: {},
  startup: {
    failed: "Postfach kann nicht geöffnet werden",
    keyringHint:
      "Der Schlüssel des Postfachs konnte nicht aus dem Schlüsselbund des Systems gelesen werden. Prüfen Sie, ob er entsperrt ist (KWallet, GNOME Keyring), und starten Sie Corvane neu.",
    failedHint: "Schließen Sie Corvane und starten Sie es erneut.",
    updating: (percent) => `Datenbank wird aktualisiert (${percent} %)`,
    finishing: "Wird abgeschlossen…",
    busy: "Datenbank wird von einem anderen Corvane-Prozess verwendet, neuer Versuch…",
    preparing: "Ihr Postfach wird vorbereitet…",
    updatingHint:
      "Nur einmal nach einem Corvane-Update. Lassen Sie die App arbeiten: Schließen würde alles neu beginnen.",
    backgroundFailed: (reason) =>
      `Start unvollständig: Abruf im Hintergrund oder Suche angehalten (${reason}). Starten Sie Corvane neu.`,
  },
};

export default de;

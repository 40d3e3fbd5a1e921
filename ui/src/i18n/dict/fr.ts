import { plural } from "../plural";
import type { Dictionary } from "./en";

const L = "fr";

const fr: Dictionary = {
  format: {
    yesterday: "Hier",
    bytes: (n) => `${n} o`,
    kilobytes: (n) => `${n} Ko`,
    megabytes: (n) => `${n} Mo`,
    messages: (count) => plural(count, { one: "{n} message", other: "{n} messages" }, L),
  },
  language: {
    title: "Langue",
    label: "Langue de l'application",
    auto: "Celle du système",
    autoHint: (name) =>
      `Actuellement : ${name}. Si la langue du système n'est pas proposée, l'anglais est utilisé.`,
    names: { fr: "Français", en: "English", de: "Deutsch" },
  },
  mail: {
    unknownSender: "Expéditeur inconnu",
    noSubject: "(sans objet)",
    close: "Fermer",
    cancel: "Annuler",
    archive: "Archiver",
    addStar: "Ajouter une étoile",
    removeStar: "Retirer l'étoile",
    archived: "Archivé.",
    movedToTrash: "Déplacé dans la corbeille.",
    moveFailed: "Le message n'a pas pu être déplacé.",
    meta: {
      senderTime: (hour, minute, am, utc) => `${hour}:${minute} ${am ? "AM" : "PM"} chez l'expéditeur (${utc})`,
      idnSuspicious:
        "Le domaine de cet expéditeur utilise des caractères qui en imitent un autre : vérifiez l'adresse avant de faire confiance à ce message.",
    },
    bubbles: {
      deliveryShow: "Afficher les détails de remise",
      deliveryHide: "Masquer les détails de remise",
    },
    link: {
      phishingTitle: "Site d'hameçonnage signalé",
      misleadingTitle: "Lien trompeur",
      openTitle: "Ouvrir ce lien ?",
      phishingLead: "Ce lien passe par ",
      phishingRest:
        ", signalé comme site d'hameçonnage (liste Phishing.Database). N'y saisissez aucun mot de passe ni coordonnées bancaires.",
      misleadingShows: "Le lien affiche ",
      misleadingGoesTo: " mais mène en réalité à ",
      misleadingRest: ". C'est une technique d'hameçonnage courante.",
      leadsTo: "Ce lien mène à :",
      unwrappedFrom: (names) => `Extrait de : ${names}`,
      revealed: "Destination révélée par Corvane (le redirecteur a été contourné).",
      trackersRemoved: (count) => plural(count, { one: "{n} traceur retiré :", other: "{n} traceurs retirés :" }, L),
      opaque: "Ce lien passe par un redirecteur de suivi qui cache sa vraie destination.",
      revealWarning:
        "La révéler enregistre un clic chez l'expéditeur, depuis le serveur Corvane et non depuis votre adresse IP.",
      reveal: "Révéler la destination",
      revealGmail:
        "Compte Gmail connecté via Google : la destination n'est pas révélée par le serveur Corvane, rien de ce message ne lui est envoyé. Le lien est seulement nettoyé sur cet appareil.",
      errors: {
        quota_exceeded: "Quota quotidien de résolution de liens atteint.",
        forbidden_target: "La destination pointe vers une adresse interdite (réseau local).",
        too_many_redirects: "Trop de redirections à la suite.",
        upstream_timeout: "Le redirecteur ne répond pas.",
        upstream_error: "Le redirecteur a renvoyé une erreur.",
        google_account: "Compte Gmail connecté via Google : aucun lien n'est envoyé au serveur Corvane.",
        invalid_api_key: "Clé d'API invalide.",
        unreachable: "Service Corvane injoignable.",
      },
      resolveFailed: "Impossible de résoudre le lien.",
      open: "Ouvrir",
      openAnyway: "Ouvrir quand même",
      copy: "Copier",
      copied: "Copié",
      openOriginal: "Ouvrir l'original",
    },
  },
  setup: {
    cancel: "Annuler",
    invalidEmail: "Saisissez une adresse e-mail valide.",
    connectionFailed: "La connexion a échoué.",
    addAddress: "Ajouter une adresse",
    welcomeTitle: "Bienvenue dans Corvane",
    welcomeBody: "Ajoutez une adresse e-mail pour commencer à lire votre courrier ici.",
    pop3Notice:
      "POP3 ne télécharge que la boîte de réception : dossiers, indicateurs et messages envoyés restent sur cet appareil.",
  },
  accounts: {},
  settings: {
    thisTab: "Cet onglet",
  },
  lists: {},
  contacts: {},
  updates: {},
  transfer: {},
  devices: {},
  web: {},
  layout: {
    compose: "Écrire",
    accountsFailed: (reason) => `Vos comptes n'ont pas pu être lus : ${reason}`,
    nav: {
      accounts: "Comptes",
    },
    later: "Plus tard",
    retry: "Réessayer",
    close: "Fermer",
    failed: (reason) => `Échec : ${reason}`,
    header: {
      menu: "Dossiers et comptes",
      searchPlaceholder: "Rechercher dans les e-mails",
    },
    boundary: {
      failed: (label) => `${label} n'a pas pu s'afficher.`,
      failedGeneric: "Cette partie n'a pas pu s'afficher.",
      messageList: "La liste des messages",
      message: "Le message",
      window: "La fenêtre",
    },
    tour: {
      skip: "Passer",
      back: "Retour",
      next: "Suivant",
      start: "C'est parti",
      step: (step, count) => `Étape ${step} sur ${count}`,
      searchTitle: "Retrouvez tout, même mal orthographié",
      searchBody:
        "Tapez quelques mots comme ils vous viennent : Corvane retrouve l'e-mail même avec des fautes de frappe, et comprend ce que vous cherchez.",
      exampleQuery: "factur electrisité",
      exampleSender: "Énergie de la Ville",
      exampleSubject: "Votre facture d'électricité de mars",
      exampleFound: "Trouvé malgré les fautes",
      searchOffline:
        "La recherche se fait sur cet appareil, même hors ligne : vos e-mails ne vont nulle part.",
      privacyTitle: "Vos e-mails, pas vos données",
      imagesTitle: "Images bloquées",
      imagesText:
        "Les images distantes restent masquées jusqu'à votre accord : l'expéditeur ne sait pas quand vous le lisez.",
      trackersTitle: "Traceurs signalés",
      trackersText: "Les pixels espions et les liens de suivi sont repérés et vous sont montrés.",
      linksTitle: "Liens nettoyés",
      linksText: "Les paramètres de suivi sont retirés des liens avant leur ouverture.",
      transferBefore: "Un fichier confidentiel à envoyer ? ",
      transferAfter:
        " le chiffre pour ses seuls destinataires. Activez-le quand vous voulez, dans les Réglages.",
      notifTitle: "Ne manquez rien",
      notifBody:
        "Corvane vous prévient de l'arrivée de nouveaux e-mails, même quand sa fenêtre est en arrière-plan.",
      notifications: "Notifications",
      enabled: "Activées",
      enable: "Activer",
      realtime: "Réception en temps réel",
      realtimeHint: "Les e-mails arrivent en quelques secondes. Sinon, vérification toutes les 15 minutes environ.",
      hideSync: "Masquer la notification de synchronisation",
      hideSyncHint:
        "Le système affiche une notification permanente pendant la réception en temps réel ; vous pouvez la masquer dans les réglages du système.",
    },
  },
  lib: {
    listCommands: {
      commandFailed: (sender, list, reason) =>
        `Commande par e-mail de ${sender} pour « ${list} » non traitée : ${reason}`,
      unsubscribed: (email, list) => `${email} s'est désabonné de « ${list} » par e-mail.`,
      confirmationSent: (email, list) =>
        `${email} demande à rejoindre « ${list} » : un e-mail de confirmation lui a été envoyé.`,
      confirmationFailed: (email, list) =>
        `Inscription de ${email} à « ${list} » : l'e-mail de confirmation n'a pas pu être envoyé.`,
      alreadySubscribed: (email, list) =>
        `${email} est déjà inscrit à « ${list} », ou une confirmation est en attente.`,
      bounced: (email, list) =>
        `${email} n'existe plus (rejet définitif) : retiré de « ${list} », plus aucun e-mail ne lui sera envoyé.`,
      newsletterSent: (subject, count, list, refused) =>
        `« ${subject} » envoyé à ${plural(count, { one: "{n} abonné", other: "{n} abonnés" }, L)} de « ${list} »${refused}.`,
      newsletterPaused: (subject, done, total, reason) =>
        `Envoi de « ${subject} » suspendu après ${done}/${total} : ${reason}`,
      resume: "Reprendre",
      refused: (count) =>
        count > 0 ? ` (${plural(count, { one: "{n} adresse refusée", other: "{n} adresses refusées" }, L)})` : "",
    },
    shortcutsTitle: "Raccourcis clavier",
    shortcutsOr: "ou",
    shortcuts: [
      ["J  or  ↓", "Message suivant"],
      ["K  or  ↑", "Message précédent"],
      ["N", "Message suivant de la conversation"],
      ["P", "Message précédent de la conversation"],
      ["R", "Répondre"],
      ["A", "Répondre à tous"],
      ["F", "Transférer"],
      ["E", "Archiver"],
      ["Suppr  or  #", "Supprimer"],
      ["S", "Étoile"],
      ["U", "Marquer lu / non lu"],
      ["C", "Écrire"],
      ["/", "Rechercher"],
      ["Échap", "Fermer le message"],
    ],
    receipts: {
      read: "Lu",
      readCount: (reads, recipients) => `Lu ${reads}/${recipients}`,
      readBy: (recipient, time) => `Lu par ${recipient} le ${time}`,
      deleted: "Supprimé sans être lu",
      deletedBy: (recipient, time) => `${recipient} l'a supprimé sans le lire (${time})`,
      requested: "Accusé demandé",
      requestedDetail: "Accusé de lecture demandé, pas encore reçu. Le destinataire est libre de ne pas l'envoyer.",
    },
    delivery: {
      line: (recipient, reason) => `${recipient} : ${reason}`,
      retrying: (reason) => `${reason}, nouvel essai en cours`,
      relayedTo: (recipient, time) => `Relayé pour ${recipient} le ${time}, remise non confirmée`,
      deliveredTo: (recipient, time) => `Remis à ${recipient} le ${time}`,
      failedTo: (recipient) => `Non remis à ${recipient}`,
      failedCount: (count) => `Non remis (${count})`,
      delayed: "En attente",
      delivered: "Remis",
      relayed: "Relayé",
      resend: "Corriger l'adresse et renvoyer",
      reasons: {
        unknownAddress: "l'adresse n'existe pas",
        unknownDomain: "le domaine n'existe pas",
        badAddress: "adresse mal formée",
        mailboxFull: "boîte pleine",
        mailboxDisabled: "boîte désactivée",
        tooBig: "message trop volumineux",
        refused: "refusé par le serveur du destinataire",
        unauthenticated: "refusé : le message n'a pas pu être authentifié (SPF, DKIM)",
        unreachable: "serveur du destinataire injoignable",
        temporary: "remise retardée",
        failed: "n'a pas pu être remis",
      },
    },
    mailActions: {
      undo: "Annuler",
      failedWith: (what, reason) => `${what} : ${reason}`,
      sendCancelled: "Envoi annulé.",
    },
    trackers: (count) => plural(count, { one: "{n} traceur", other: "{n} traceurs" }, L),
    settings: {
      quickReplies: ["Bien reçu, merci.", "Bien reçu, je regarde et je reviens vers vous.", "Lu, merci !"],
    },
  },
  diagnostics: {},
  calendar: {},
  reactions: {},
  security: {},
  startup: {
    failed: "Impossible d'ouvrir la boîte aux lettres",
    keyringHint:
      "La clé de la boîte aux lettres n'a pas pu être lue dans le trousseau du système. Vérifiez qu'il est déverrouillé (KWallet, GNOME Keyring), puis relancez Corvane.",
    failedHint: "Fermez Corvane et relancez-le.",
    updating: (percent) => `Mise à jour de la base (${percent} %)`,
    finishing: "Finalisation…",
    busy: "Base utilisée par un autre processus Corvane, nouvel essai…",
    preparing: "Préparation de votre boîte aux lettres…",
    updatingHint:
      "Une seule fois après une mise à jour de Corvane. Laissez l'application travailler : la fermer ferait tout recommencer.",
    backgroundFailed: (reason) =>
      `Démarrage incomplet : la relève en arrière-plan ou la recherche est arrêtée (${reason}). Relancez Corvane.`,
  },
};

export default fr;
